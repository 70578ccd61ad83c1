/*
 * The entry points of the plugin gdal_VEXIL.so: GDAL's loader calls GDALRegisterMe (or
 * GDALRegister_VEXIL). Everything else in the plugin is hidden, the query library linked into it
 * included, so that it cannot clash with another copy of the library in the same process.
 */
#include "gdal_driver/vexil_dataset.h"

#define VEXIL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

VEXIL_PLUGIN_ENTRY void GDALRegister_VEXIL() { vexil_register_gdal_driver(); }

VEXIL_PLUGIN_ENTRY void GDALRegisterMe() { vexil_register_gdal_driver(); }
