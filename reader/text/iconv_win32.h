// The part of iconv that the command's converter uses, on Windows, which
// has no iconv: conversions to UTF-8 from the character sets that Windows
// has code pages for, through MultiByteToWideChar, and ISO-2022-JP, whose
// JIS X 0208 pairs go through CP932.
//
// HP-ROMAN8, which no code page has, comes from a table taken from glibc
// (generate_roman8_table.sh). Windows' other tables are not glibc's, so a
// few bytes may be shown otherwise than on Linux; UTF-7 that breaks its
// rules is not refused but decoded as Windows decodes it.
#ifndef XMBOX_READER_TEXT_ICONV_WIN32_H
#define XMBOX_READER_TEXT_ICONV_WIN32_H

#include <cstddef>

typedef void *iconv_t;

// Only "UTF-8" as the target.
iconv_t iconv_open(const char *to, const char *from);
// As iconv(3): E2BIG when the output is full, EILSEQ at a byte sequence
// the set does not define, EINVAL at one cut off by the end of the input.
// A null input resets the state (and writes nothing).
size_t iconv(iconv_t cd, char **in, size_t *inLeft, char **out, size_t *outLeft);
int iconv_close(iconv_t cd);

#endif
