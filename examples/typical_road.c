/* The typical road: load "common", make data sources and an operator, connect
   them, read the first field of the operator's output and print its data, then
   release every handle and unload. Runs against the in-process stand-in. */
#include <KELClientAPI.h>

#include <stdio.h>
#include <stdlib.h>

/* Any nonzero size is treated as failure. A null error is printed as an empty message. */
static int failed(const char* step, int size, const wchar_t* error) {
    if (size == 0) return 0;
    fprintf(stderr, "%s failed: %ls\n", step, error ? error : L"");
    return 1;
}

int main(int argc, char** argv) {
    /* The path excludes ".so", which loading adds. A first argument replaces the default path. */
    const char* path = argc > 1 ? argv[1] : KEL_STANDIN_DIR "/working_common";
    int size = 0;
    wchar_t* error = NULL;

    /* Every later call depends on "common" being loaded, so failure ends the program here. */
    DataProcessingCore_LoadAPI(path, "common", &size, &error);
    if (failed("DataProcessingCore_LoadAPI", size, error)) return 1;
    DataProcessing_initialization(&size, &error);
    if (failed("DataProcessing_initialization", size, error)) return 1;

    KelObject* dataSources = DataSources_new(NULL, &size, &error);
    if (failed("DataSources_new", size, error)) return 1;
    DataSources_SetResultFilePath(dataSources, L"/data/model.rst", &size, &error);
    if (failed("DataSources_SetResultFilePath", size, error)) return 1;

    KelObject* op = Operator_new("U", &size, &error);
    if (failed("Operator_new", size, error)) return 1;
    Operator_connect_DataSources(op, 4, dataSources, &size, &error);
    if (failed("Operator_connect_DataSources", size, error)) return 1;

    /* The fields container and the field taken from it are both new handles. Each is released at
       the end. */
    KelObject* fields = Operator_getoutput_FieldsContainer(op, 0, &size, &error);
    if (failed("Operator_getoutput_FieldsContainer", size, error)) return 1;
    KelObject* field = Collection_GetObjByIndex(fields, 0, &size, &error);
    if (failed("Collection_GetObjByIndex", size, error)) return 1;

    int count = 0;
    /* The call writes the number of values into count and returns a pointer to that many doubles. */
    double* data = CSField_GetData(field, &count, &size, &error);
    if (failed("CSField_GetData", size, error)) return 1;
    printf("field data (%d values):", count);
    for (int i = 0; i < count; ++i) printf(" %g", data[i]);
    printf("\n");

    /* Handles are released in the reverse of the order in which they were made. The first failure
       stops the loop. */
    KelObject* handles[] = {field, fields, op, dataSources};
    for (size_t i = 0; i < sizeof handles / sizeof handles[0]; ++i) {
        DataProcessing_delete_shared_object(handles[i], &size, &error);
        if (failed("DataProcessing_delete_shared_object", size, error)) return 1;
    }
    /* Unloading comes only after every handle has been released. */
    DataProcessingCore_UnloadAPI("common", &size, &error);
    if (failed("DataProcessingCore_UnloadAPI", size, error)) return 1;
    printf("done\n");
    return 0;
}
