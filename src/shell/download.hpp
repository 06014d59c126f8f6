// The page's own downloads (the diagnostic summary): saved where the user picks, as a desktop
// program saves a file. Nothing from elsewhere is downloaded.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvane {

// Asks where to save the download (the Downloads folder and the page's file name proposed) and
// lets WebKit write it there; a cancel writes nothing, a failure is shown in a message dialog.
void save_page_download(WebKitDownload* download, GtkWindow* parent);

}  // namespace quorvane
