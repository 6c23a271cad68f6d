// Downloads: missing sound files and new installers.
#pragma once

void checkFiles(char* list);
void offerUpdate(const char* file, bool mandatory);
