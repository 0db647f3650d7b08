#include "base/darray.h"

char* Std_VFormat(const char*, va_list) { return nullptr; }
char* Std_Format(const char*, ...) { return nullptr; }
