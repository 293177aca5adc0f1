/* The public headers compile as strict C11. */
#include "KELClientAPI.h"

int kel_header_check_c(void);
int kel_header_check_c(void) { return 0; }
