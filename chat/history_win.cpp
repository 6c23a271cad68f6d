// Saving the chat history to a text file chosen by the player (F12).
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <vector>

#include "base/paths.h"
#include "base/shell_win.h"
#include "base/state.h"
#include "chat/history.h"

void saveHistory() {
  char fileName[512] = "";
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = (HWND)appState.mainWindow;
  dialog.lpstrFilter = "Fichier texte\0*.txt\0";
  dialog.lpstrFile = fileName;
  dialog.nMaxFile = sizeof fileName;
  dialog.lpstrTitle = "Enregistrer sous";
  // The dialog makes the folder the player browsed to the current one unless told
  // not to; the client's folder is put back whatever the dialog did, so that no
  // relative name of the client can ever mean the player's Documents.
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR;
  const BOOL chosen = saveFileDialog(&dialog);
  SetCurrentDirectoryA(programFolder().c_str());
  if (!chosen) return;

  FILE* file = std::fopen(fileName, "wb");
  if (!file) return;
  HWND history = (HWND)appState.historyEdit;
  const int length = GetWindowTextLengthA(history);
  std::vector<char> text((size_t)(length > 0 ? length : 0) + 1, '\0');
  const int copied = GetWindowTextA(history, text.data(), (int)text.size());
  size_t done = 0;
  const size_t total = copied > 0 ? (size_t)copied : 0;
  while (done < total) {
    const size_t written = std::fwrite(text.data() + done, 1, total - done, file);
    if (written == 0) break;
    done += written;
  }
  std::fclose(file);
}
