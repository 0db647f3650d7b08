#include "base/darray.h"

int File_Parse(FILE*, const char*, ...) { return 0; }
int File_CloseSynced(FILE*) { return -1; }
int File_ReadLineTimed(FILE*, char* line, double) { line[0] = 0; return 1; }
