/* Types shared by every header of the KELClientAPI interface. */
#ifndef KELCLIENTAPI_TYPES_H
#define KELCLIENTAPI_TYPES_H

#include <stddef.h> /* wchar_t */
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define KEL_API __attribute__((visibility("default")))

/* Handles made by this library; released with DataProcessing_delete_shared_object
   (or KelVector_delete for vectors). */
#ifdef __cplusplus
class KelObject;
class SharedKelVector;
#else
typedef struct KelObject KelObject;
typedef struct SharedKelVector SharedKelVector;
#endif

/* Objects of an implementation library, passed through as raw pointers. */
typedef struct CSharedObjectBase CSharedObjectBase;
typedef struct KelVector KelVector;
typedef struct KelString KelString;
typedef struct KelError KelError;
typedef struct CField CField;
typedef struct CScoping CScoping;
typedef struct IMeshedRegion IMeshedRegion;
typedef struct CFieldDefinition CFieldDefinition;
typedef struct CPropertyField CPropertyField;
typedef struct CStringField CStringField;
typedef struct CFEModel CFEModel;
typedef struct CResultWorkflows CResultWorkflows;
typedef struct CResultDefinition CResultDefinition;
typedef struct CSupportQuery CSupportQuery;
typedef struct COperator COperator;
typedef struct COperatorRegistry COperatorRegistry;
typedef struct AbstractCore AbstractCore;
typedef struct InternalOperatorPolicy InternalOperatorPolicy;
typedef struct OperatorData OperatorData;
typedef struct OperatorDerivativeData OperatorDerivativeData;
typedef struct IDataBase IDataBase;
typedef struct IQamDispatch IQamDispatch;
typedef struct FbsSlice FbsSlice;
typedef struct FbsChannel FbsChannel;
typedef struct ExternalData ExternalData;
typedef struct UnknownType UnknownType;

#endif /* KELCLIENTAPI_TYPES_H */
