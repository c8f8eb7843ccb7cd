// Compressed mailboxes: recognised by their magic bytes, and read through
// the compression libraries into the spool that standard input goes to,
// so that the module sees the decompressed bytes and every offset is
// theirs. A format whose library this build lacks is named and refused.
//
// Every way the data can be wrong has one message, naming the format:
// cut short, junk after the compressed data, corrupt data or a checksum
// that does not match, a header of a method or options not read here, and
// (zstd) a decoding window larger than is allowed.
#ifndef XMBOX_READER_INPUT_DECOMPRESS_H
#define XMBOX_READER_INPUT_DECOMPRESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xmbox::internal {

enum class Compression { kNone, kGzip, kXz, kZstd, kBzip2 };

// The magic bytes that tell each format: at most this many are needed.
inline constexpr size_t kMagicBytes = 10;

// The largest decoding window a zstd frame may ask for: the library's
// own default limit, so that a few bytes of header cannot make the
// reader take gigabytes of memory.
inline constexpr uint64_t kZstdMostWindow = uint64_t{1} << 27;

// The format the first bytes of an input show (kNone for plain bytes).
// A zstd file may begin with a skippable frame (as parallel compressors
// write an index first).
Compression Sniff(const void *head, size_t size);
// "gzip", "xz", "zstd", "bzip2"; "" for kNone.
const char *CompressionName(Compression format);
// Whether this build reads the format.
bool CompressionBuilt(Compression format);
// The formats this build reads, by name, separated by ", " ("" for none).
std::string CompressionsBuilt();

// Fills up to size bytes, answering the count (0 at the end); throws
// Failure on a failed read.
using Pull = std::function<size_t(char *buffer, size_t size)>;
// Takes decompressed bytes; answers false to stop the decompression (what
// was taken is enough).
using Push = std::function<bool(const char *data, size_t size)>;

// Throws Failure (XMBOX_INPUT) naming the mailbox and the format when this
// build does not read it.
void CheckBuilt(Compression format, const std::string &name);

// Decompresses what pull gives, every concatenated stream of it, into
// push. Throws Failure (XMBOX_INPUT) naming the mailbox and the format for
// data that is not valid (see above), and for a format not built;
// std::bad_alloc when a library runs out of memory.
void Decompress(Compression format, const std::string &name, const Pull &pull,
                const Push &push);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_INPUT_DECOMPRESS_H
