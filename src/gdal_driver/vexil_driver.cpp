/*
 * The VEXIL driver's registration: what GDAL's plugin loader calls (GDALRegisterMe) and the
 * driver's description, so that `gdalinfo --format VEXIL` documents it.
 */
#include <gdal_priv.h>

#include "gdal_driver/vexil_dataset.h"

namespace {

constexpr const char* CREATION_OPTIONS =
    "<CreationOptionList>"
    "<Option name='LAYOUT' type='string-select' default='COMPACT' description='COMPACT: one file of small coded "
    "units; TREE: a directory of one tree of block maxima and minima per band'>"
    "<Value>COMPACT</Value><Value>TREE</Value></Option>"
    "<Option name='UNIT' type='string' description='compact layout: the unit shape X,Y,Z (cells, cells, bands), "
    "at most 4096 cells; default 4,4,3'/>"
    "<Option name='K' type='int' min='2' max='8' default='2' description='tree layout: the trees arity'/>"
    "<Option name='THREADS' type='int' default='0' description='compact layout: worker threads, 0 for one per "
    "core'/>"
    "</CreationOptionList>";

}  // namespace

// The plugin is built with hidden symbols: only these two are seen by GDAL's loader.
#define VEXIL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

VEXIL_PLUGIN_ENTRY void GDALRegister_VEXIL() {
  if (!GDAL_CHECK_VERSION("VEXIL")) return;
  if (GDALGetDriverByName("VEXIL") != nullptr) return;
  GDALDriver* driver = new GDALDriver();
  driver->SetDescription("VEXIL");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "vexil compact or tree raster structure");
  driver->SetMetadataItem(GDAL_DMD_HELPTOPIC, "doc/gdal_driver.md (vexil)");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "vxc");
  driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte UInt16 Int16");
  driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, CREATION_OPTIONS);
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->SetMetadataItem(GDAL_DCAP_CREATECOPY, "YES");
  driver->pfnIdentify = VexilDataset::Identify;
  driver->pfnOpen = VexilDataset::Open;
  driver->pfnCreateCopy = vexil_create_copy;
  GetGDALDriverManager()->RegisterDriver(driver);
}

VEXIL_PLUGIN_ENTRY void GDALRegisterMe() { GDALRegister_VEXIL(); }
