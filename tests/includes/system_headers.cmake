# Fails naming every file under ROOT/src, outside src/platform and src/shell, that includes a
# system or toolkit header: the core reaches the operating system through the platform layer only.
#   cmake -DROOT=<tree> [-DEXEMPT=src/a.cpp,src/b.cpp] -P system_headers.cmake
# An exempted file that no longer includes one fails too, so the exemption goes with its cause.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
string(REPLACE "," ";" exempt "${EXEMPT}")

set(system_headers
    "unistd\\.h" "fcntl\\.h" "dirent\\.h" "pthread\\.h" "dlfcn\\.h" "poll\\.h" "sched\\.h" "spawn\\.h"
    "semaphore\\.h" "termios\\.h" "pwd\\.h" "grp\\.h" "mntent\\.h" "syslog\\.h" "netdb\\.h" "libgen\\.h"
    "glob\\.h" "fnmatch\\.h" "wordexp\\.h" "ftw\\.h" "sys/[^>\"]+" "linux/[^>\"]+" "asm/[^>\"]+"
    "netinet/[^>\"]+" "arpa/[^>\"]+" "gio/[^>\"]+" "glib[^>\"]*" "gobject/[^>\"]+" "gtk/[^>\"]+"
    "gdk/[^>\"]+" "webkit[^>\"]*" "libsoup[^>\"]*" "windows\\.h" "winbase\\.h")
list(JOIN system_headers "|" alternatives)
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})[>\"]")

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.cpp ${ROOT}/src/*.cc ${ROOT}/src/*.hpp ${ROOT}/src/*.h)
list(SORT sources)
set(found "")
set(stale "")
set(checked 0)
foreach(source ${sources})
  if(source MATCHES "^src/(platform|shell)/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include")
  set(hits "")
  foreach(line ${lines})
    if(line MATCHES "${include_line}")
      string(STRIP "${line}" line)
      list(APPEND hits "${line}")
    endif()
  endforeach()
  list(FIND exempt ${source} exempted)
  if(hits AND exempted EQUAL -1)
    list(JOIN hits ", " text)
    list(APPEND found "${source}: ${text}")
  elseif(NOT hits AND NOT exempted EQUAL -1)
    list(APPEND stale "${source}")
  endif()
endforeach()

# One line a file, unwrapped, so that the output names each in full.
foreach(entry ${found})
  message(NOTICE "${entry}")
endforeach()
foreach(entry ${stale})
  message(NOTICE "${entry}: exempted, but includes no system header any more: remove the exemption")
endforeach()
if(found OR stale)
  message(FATAL_ERROR "System headers outside src/platform and src/shell: reach the system through the platform layer")
endif()
message(STATUS "${checked} files of the core checked: no system header")
