/* Loads a stand-in implementation as "common", then unloads it. */
#include <KELClientAPI.h>

#include <stdio.h>

int main(void) {
    int size = 0;
    wchar_t* error = NULL;
    const char* path = KEL_STANDIN_DIR "/standin_common";
    DataProcessingCore_LoadAPIWithOptions(path, "common", 0, &size, &error);
    if (size != 0) {
        fprintf(stderr, "loading failed: %ls\n", error);
        return 1;
    }
    printf("loaded %s.so as \"common\" (every in-process and shared entry point resolved)\n", path);
    DataProcessingCore_UnloadAPI("common", &size, &error);
    if (size != 0) {
        fprintf(stderr, "unloading failed: %ls\n", error);
        return 1;
    }
    printf("unloaded \"common\"\n");
    return 0;
}
