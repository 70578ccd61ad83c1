/*
 * The VEXIL driver's registration: its description (so that `gdalinfo --format VEXIL` documents
 * it), its capabilities and its functions. The plugin's entry points (gdal_plugin.cpp) and the
 * tests call it.
 */
#include <gdal_priv.h>

#include "gdal_driver/vexil_dataset.h"

namespace {

// GDAL checks the options of a CreateCopy call against this XML and warns about a name or value
// that does not fit. It does not fill in a default for an option left out, so the defaults here
// serve as documentation.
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
    "<Option name='OVERVIEWS' type='string' default='SOURCE' description='SOURCE: keep the source overview "
    "levels as they are; NONE: keep none; factors such as 2,4,8: compute levels when the source has none'/>"
    "</CreationOptionList>";

}  // namespace

void vexil_register_gdal_driver() {
  // Compares the running GDAL with the headers compiled against; on a mismatch GDAL raises the
  // error and nothing is registered, since the class layouts may differ.
  if (!GDAL_CHECK_VERSION("VEXIL")) return;
  // A second call ends here, before another driver object is allocated.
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
  // With no pfnCreate set, writing goes through CreateCopy, from a complete source dataset.
  driver->pfnIdentify = VexilDataset::Identify;
  driver->pfnOpen = VexilDataset::Open;
  driver->pfnCreateCopy = vexil_create_copy;
  // Comes last because RegisterDriver derives capabilities from the function pointers already set.
  // The manager owns the driver from here on.
  GetGDALDriverManager()->RegisterDriver(driver);
}
