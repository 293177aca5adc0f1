// The public headers compile as strict C++17.
#include "KELClientAPI.h"

int kel_header_check_cxx();
int kel_header_check_cxx() { return 0; }
