/*
 * Declares the pack and unpack pairs and the size of each image.
 */
#pragma once
// Byte images of the records: packed, little-endian, explicitly serialised.
#include <cstddef>
#include <cstdint>

#include "state/records.h"

// Bytes in the image, not sizeof the record, which may hold padding; the setup file's offsets are
// computed from these.
constexpr size_t trinfosize = 12;
constexpr size_t thinfosize = 30;
constexpr size_t configsize = 16;
constexpr size_t fxsize = 8;

void pack(const trinfo& t, uint8_t* out);
void pack(const thinfo& t, uint8_t* out);
void pack(const config& c, uint8_t* out);
void pack(const fx& f, uint8_t* out);
void unpack(const uint8_t* in, trinfo& t);
void unpack(const uint8_t* in, thinfo& t);
void unpack(const uint8_t* in, config& c);
void unpack(const uint8_t* in, fx& f);
