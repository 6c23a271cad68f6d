// The smallest program that shows what the client shows first: a modal dialog
// captioned "Connexion" (class #32770) with one edit field, OK and Cancel. It ends
// on Cancel or Escape. bench/startup_time.py measures its start-up under Wine as
// the floor for the client's own start-up.
#include <windows.h>

#include <iterator>

namespace {

constexpr WORD ID_EDIT = 100;

// A DLGTEMPLATE and its items as the system reads them: each item is DWORD
// aligned, strings are UTF-16, and a class or menu given as 0xFFFF plus an atom.
class TemplateWriter {
 public:
  void word(WORD value) {
    if (used + 1 <= std::size(words)) words[used++] = value;
  }
  void dword(DWORD value) {
    word(LOWORD(value));
    word(HIWORD(value));
  }
  void text(const char* ascii) {
    for (const char* p = ascii; *p; ++p) word((WORD)(unsigned char)*p);
    word(0);
  }
  void alignDword() {
    if (used % 2) word(0);
  }
  void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const char* title) {
    alignDword();
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    word((WORD)x);
    word((WORD)y);
    word((WORD)cx);
    word((WORD)cy);
    word(id);
    word(0xFFFF);
    word(classAtom);
    text(title);
    word(0);
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words); }

 private:
  alignas(4) WORD words[512] = {};
  size_t used = 0;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  static TemplateWriter writer;
  writer.dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
  writer.dword(0);
  writer.word(3);
  writer.word(0);
  writer.word(0);
  writer.word(200);
  writer.word(70);
  writer.word(0);
  writer.word(0);
  writer.text("Connexion");
  writer.word(8);
  writer.text("MS Shell Dlg");
  writer.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 10, 180, 14, ID_EDIT, 0x0081, "");
  writer.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 40, 40, 50, 14, IDOK, 0x0080, "OK");
  writer.item(BS_PUSHBUTTON | WS_TABSTOP, 110, 40, 50, 14, IDCANCEL, 0x0080, "Annuler");
  return DialogBoxIndirectParamA(instance, writer.get(), nullptr, dialogProc, 0) == -1 ? 1 : 0;
}
