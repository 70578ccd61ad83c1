/*
 * Floats that are an exact affine map of integers: value = integer x scale + offset, rounded as
 * the program that made them rounded it, so that the integers, stored instead, give every value
 * back bit for bit. A product scaled from integers (reflectance from digital numbers, elevations
 * in whole metres) then costs what its integers cost. The writer finds the map (detect_affine);
 * the map travels in the required SECTION_AFFINE section (doc/compact-format.md).
 */
#ifndef VEXIL_COMPACT_AFFINE_VALUES_H
#define VEXIL_COMPACT_AFFINE_VALUES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compact {

/* How a value is computed from its integer n. */
enum {
  ROUND_IN_TYPE = 0,  /* in the value's type: T(T(n) * T(scale)) + T(offset), each step rounded to T */
  ROUND_IN_DOUBLE = 1 /* in double, rounded to the value's type once at the end */
};

/* The map of a raster: one integer type for every band, a scale and offset per band. */
struct affine_map {
  uint32_t stored_type = 0; /* SAMPLE_UNSIGNED, SAMPLE_SIGNED, SAMPLE_UINT32 or SAMPLE_INT32 */
  uint32_t rounding = ROUND_IN_TYPE;
  std::vector<double> scale, offset; /* [band] */
};

/* Bytes of the section: stored type (u32), rounding (u32), then scale and offset (f64) per band. */
constexpr size_t AFFINE_HEADER_BYTES = 8;
constexpr size_t AFFINE_BAND_BYTES = 16;

/* The bit pattern of the value of type value_type (SAMPLE_FLOAT32 or SAMPLE_FLOAT64) of integer n. */
uint64_t affine_value_bits(uint32_t value_type, uint32_t rounding, double scale, double offset, int64_t n);

/* The section's bytes of map m. */
std::vector<uint8_t> encode_affine_section(const affine_map& m);

/* Reads the stored type and rounding of a section of `length` bytes at p. @return false when the
 * section is too short or either is outside its values. */
bool read_affine_header(const uint8_t* p, uint64_t length, uint32_t* stored_type, uint32_t* rounding);

/* Band z's scale and offset from a section whose header read_affine_header accepted and whose
 * length the caller checked against its bands. */
void read_affine_band(const uint8_t* p, uint32_t z, double* scale, double* offset);

/*
 * Finds a map under which every value of the nz bands of nx * ny values of `values` (type
 * SAMPLE_FLOAT32 or SAMPLE_FLOAT64, band after band) is integer x scale + offset bit for bit,
 * and the integers into *integers (as many as values). @return false when there is none it can
 * find (NaN, infinities, values that no scale of a few digits reaches, integers beyond 32 bits).
 */
bool detect_affine(uint32_t value_type, const void* values, size_t per_band, uint32_t nz, affine_map* map,
                   std::vector<int64_t>* integers);

}  // namespace compact

#endif
