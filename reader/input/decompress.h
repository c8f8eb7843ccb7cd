// Compressed mailboxes: recognised by their magic bytes, and read through
// the compression libraries into the spool that standard input goes to,
// so that the module sees the decompressed bytes and every offset is
// theirs. A format whose library this build lacks is named and refused.
#ifndef XMBOX_READER_INPUT_DECOMPRESS_H
#define XMBOX_READER_INPUT_DECOMPRESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xmbox::internal {

enum class Compression { kNone, kGzip, kXz, kZstd };

// The magic bytes that tell each format: at most this many are needed.
inline constexpr size_t kMagicBytes = 6;

// The format the first bytes of an input show (kNone for plain bytes).
Compression Sniff(const void *head, size_t size);
// "gzip", "xz", "zstd"; "" for kNone.
const char *CompressionName(Compression format);
// Whether this build reads the format.
bool CompressionBuilt(Compression format);

// Fills up to size bytes, answering the count (0 at the end); throws
// Failure on a failed read.
using Pull = std::function<size_t(char *buffer, size_t size)>;
// Takes decompressed bytes; answers false to stop the decompression (what
// was taken is enough).
using Push = std::function<bool(const char *data, size_t size)>;

// Decompresses what pull gives, every concatenated stream of it, into
// push. Throws Failure (XMBOX_INPUT) naming the mailbox for data that is
// not of the format or ends early, and for a format not built.
void Decompress(Compression format, const std::string &name, const Pull &pull,
                const Push &push);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_INPUT_DECOMPRESS_H
