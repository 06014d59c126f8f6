"""Keyboard input into an X window through the XTEST extension (libXtst), for Xvfb sessions."""
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def press(window_id, *keys):
    """Focuses the window and presses each key (X keysym names such as "Escape", "Return", "slash")."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        _x11.XRaiseWindow(display, window_id)
        _x11.XSetInputFocus(display, window_id, 1, 0)  # RevertToPointerRoot, CurrentTime
        _x11.XSync(display, 0)
        time.sleep(0.2)
        for key in keys:
            code = _x11.XKeysymToKeycode(display, _x11.XStringToKeysym(key.encode()))
            if not code:
                raise ValueError("no key code for " + key)
            _xtst.XTestFakeKeyEvent(display, code, 1, 0)
            _xtst.XTestFakeKeyEvent(display, code, 0, 0)
            _x11.XSync(display, 0)
            time.sleep(0.05)
    finally:
        _x11.XCloseDisplay(display)
