#include <windows.h>

#include <string>
#include <vector>

#include "base/ui.h"

void uiSetFocus(WindowHandle control) { SetFocus((HWND)control); }

std::string uiGetText(WindowHandle control, int maxLength) {
  // Sized by the text actually there: the history may be allowed 16 MB but hold little.
  int length = GetWindowTextLengthA((HWND)control);
  if (length > maxLength) length = maxLength;
  if (length < 0) length = 0;
  std::vector<char> buffer((size_t)length + 1, '\0');
  int n = GetWindowTextA((HWND)control, buffer.data(), length + 1);
  if (n < 0) n = 0;
  return std::string(buffer.data(), (size_t)n);
}

void uiSetText(WindowHandle control, const char* text) { SetWindowTextA((HWND)control, text); }

void uiSelectText(WindowHandle control, int start, int end) {
  SendMessageA((HWND)control, EM_SETSEL, (WPARAM)start, (LPARAM)end);
}
