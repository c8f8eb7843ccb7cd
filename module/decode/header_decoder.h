// Header text: character-set labels and RFC 2047 encoded words.
#ifndef XMBOX_MODULE_DECODE_HEADER_DECODER_H
#define XMBOX_MODULE_DECODE_HEADER_DECODER_H

#include "module/entry/filter_instance.h"

#include <cstdint>

// The first occurrence of key inside label, A to Z folded, or null. Both
// are zero-terminated; a label shorter than the key never contains it.
const char *FindSubstringNoCase(const char *label, const char *key);

// The host's character-set id for an encoded word's label (at most 31
// bytes, or null): the first key of the module's ordered table found
// anywhere in the label decides; no key gives CHARSET_DEFAULT. Never 0.
uint32_t CharsetIdFromName(const char *label);

// Sends one header value to the host: plain bytes through routine 1 as
// they are, each well-formed encoded word as a routine 90 selection and
// its decoded characters. Reads only value[0..length).
void DecodeHeaderValue(FilterInstance *instance, const uint8_t *value, uint32_t length);

// Decode text[0..length) in place and zero-terminate the result; both
// answer text.
uint8_t *DecodeBase64InPlace(uint8_t *text, uint32_t length);
uint8_t *DecodeQInPlace(uint8_t *text, uint32_t length);

#endif
