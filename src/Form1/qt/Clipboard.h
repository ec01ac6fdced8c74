#pragma once

// On X11 the clipboard's text lives in the process that copied it. Qt hands it to the
// desktop's clipboard manager only when the application object is destroyed, which a
// program that ends from inside an event handler never reaches; this does it by hand.
// Returns at once where nothing was copied, there is no manager or the platform keeps the
// clipboard itself; otherwise once the manager has taken the text, or after a short wait.
void HandClipboardToManager();
