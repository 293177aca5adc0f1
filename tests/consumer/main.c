/* A C program built against the installed library: it loads a library under a
   name of its own (any shared library will do when missing symbols are allowed)
   and unloads it again. */
#include <KELClientAPI.h>

#include <stdio.h>
#include <wchar.h>

int main(int argc, char** argv) {
    int size = -1;
    wchar_t* error = NULL;
    if (argc < 2) return 2;
    DataProcessingCore_LoadAPI(argv[1], "consumer", &size, &error);
    if (size != 0) {
        fprintf(stderr, "load failed: %ls\n", error);
        return 1;
    }
    DataProcessingCore_UnloadAPI("consumer", &size, &error);
    if (size != 0) {
        fprintf(stderr, "unload failed: %ls\n", error);
        return 1;
    }
    printf("consumer ok\n");
    return 0;
}
