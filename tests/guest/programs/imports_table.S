#include "psp_import.h"

    PSP_IMPORT_MODULE TestModule
    PSP_IMPORT_FUNCTION TestModule, 0x00000A01, test_add
    PSP_IMPORT_FUNCTION TestModule, 0x00000A02, test_redirect
    PSP_IMPORT_FUNCTION TestModule, 0x00000A03, test_switch
    PSP_IMPORT_MODULE_END TestModule

    PSP_IMPORT_MODULE OtherModule
    PSP_IMPORT_FUNCTION OtherModule, 0x00000B01, test_stop
    PSP_IMPORT_FUNCTION OtherModule, 0x0000DEAD, test_missing
    PSP_IMPORT_MODULE_END OtherModule
