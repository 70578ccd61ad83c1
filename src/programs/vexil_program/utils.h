/*
 * Per-band measures for measure-based band orders: a histogram of the distinct sample values
 * and the empirical entropy built on it. No order of the program uses them yet.
 */
#ifndef VEXIL_UTILS_H
#define VEXIL_UTILS_H

#include <cstdint>

/* Number of slots a histogram needs: one per 16-bit value. */
constexpr uint32_t HISTOGRAM_SLOTS = 65536;

/* Gives each distinct value (low 16 bits of S[i], i < len) a slot in order of first appearance
 * and counts its occurrences into hist (HISTOGRAM_SLOTS entries, zeroed by the caller).
 * @return the number of slots used. */
int32_t makehist(const int32_t* S, int32_t* hist, uint32_t len);
/* - sum of p * log2(p) over the first histlen slots, p = hist[i] / len; 0 when histlen is 0. */
double entropy(const int32_t* hist, uint32_t histlen, uint32_t len);
/* Entropy in bits per sample of the low 16 bits of vect[0 ... vect_len - 1]; band is unused. */
double compute_entropy(const int32_t* vect, uint32_t vect_len, uint32_t band);

#endif
