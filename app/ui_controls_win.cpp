#include <windows.h>

#include <string>
#include <vector>

#include "app/ui.h"

void uiSetFocus(WindowHandle control) { SetFocus((HWND)control); }

std::string uiGetText(WindowHandle control, int maxLength) {
  std::vector<char> buffer((size_t)maxLength + 1, '\0');
  int n = GetWindowTextA((HWND)control, buffer.data(), maxLength + 1);
  if (n < 0) n = 0;
  return std::string(buffer.data(), (size_t)n);
}

void uiSetText(WindowHandle control, const char* text) { SetWindowTextA((HWND)control, text); }

void uiSelectText(WindowHandle control, int start, int end) {
  SendMessageA((HWND)control, EM_SETSEL, (WPARAM)start, (LPARAM)end);
}
