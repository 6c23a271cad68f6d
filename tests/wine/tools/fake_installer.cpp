// Stands in for a client installer in the black-box tests: it only leaves
// "installer-ran.txt" beside itself, holding its command line, and ends.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main() {
  char path[MAX_PATH + 32] = "";
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  char* slash = std::strrchr(path, '\\');
  std::strcpy(slash ? slash + 1 : path, "installer-ran.txt");
  FILE* marker = std::fopen(path, "wb");
  if (!marker) return 1;
  std::fputs(GetCommandLineA(), marker);
  std::fclose(marker);
  return 0;
}
