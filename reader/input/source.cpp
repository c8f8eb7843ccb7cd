#include "reader/input/source.h"

#include "reader/errors.h"
#include "reader/input/decompress.h"
#include "reader/input/mailbox_start.h"
#include "reader/progress.h"
#include "reader/system/interrupt.h"
#include "reader/system/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace xmbox::internal {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

// A file open for reading, closed with the source: its bytes from base
// on, at offsets from 0.
class FileSource : public Source {
  public:
    FileSource(std::FILE *stream, uint64_t size, std::string name, uint64_t base = 0)
        : Source(size, std::move(name)), stream_(stream), base_(base) {
        // Reads go straight to the file: the module buffers them itself.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~FileSource() override { std::fclose(stream_); }

    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
#ifdef _WIN32
        // Windows reads at an offset by moving the stream's position.
        std::lock_guard<std::mutex> guard(lock_);
#endif
        if (offset > UINT64_MAX - base_) {
            *got = 0;
            return EOVERFLOW;
        }
        return sys::ReadAt(stream_, base_ + offset, buffer, size, got);
    }

  private:
    std::FILE *stream_;
    uint64_t base_;
#ifdef _WIN32
    std::mutex lock_;
#endif
};

class MemorySource : public Source {
  public:
    MemorySource(const void *data, size_t size, std::string name)
        : Source(size, std::move(name)), data_(static_cast<const char *>(data)) {}

    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
        *got = 0;
        if (offset >= this->size()) return 0;
        uint64_t left = this->size() - offset;
        *got = left < size ? static_cast<size_t>(left) : size;
        std::memcpy(buffer, data_ + offset, *got);
        return 0;
    }

  private:
    const char *data_;
};

[[noreturn]] void NotAMailbox(const std::string &name, const StartCheck &check) {
    throw Failure(XMBOX_INPUT, name,
                  "is not a mailbox: its first line should begin with \"From \", and it "
                  "begins with " +
                      check.Begins());
}

// A size for a message: "1.5 GiB (1610612736 bytes)", or "100 bytes".
std::string SizeText(uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::string exact = std::to_string(bytes) + " bytes";
    if (bytes < 1024) return exact;
    size_t unit = 0;
    double value = static_cast<double>(bytes) / 1024;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return std::string(text) + " (" + exact + ")";
}

// The temporary folder as a message names it, with what named it.
std::string FolderText(const sys::TemporaryFolder &folder) {
    if (folder.path.empty()) return "the system's temporary folder";
    if (folder.variable[0] == '\0') return folder.path;
    return folder.path + " (the folder " + folder.variable + " names)";
}

// The bytes of an input that cannot be read at an offset, or must be
// decompressed first, copied into an unnamed temporary file as they
// come, and checked as they come: an input that is no mailbox is refused
// after its first line, not after its end. A decompressed input whose
// first line is no mailbox's is decoded on to its end first (nothing more
// is written), so that corrupt data is told as corrupt: its first line
// may be the corruption's own.
class Spool {
  public:
    Spool(const std::string &name, const Intake &intake, bool decompressed)
        : name_(name),
          intake_(intake),
          decompressed_(decompressed),
          folder_(sys::TemporaryFolderInUse()),
          relay_(intake.progress, intake.progressUser, 0) {
        // The process's interrupt stops the spooling at its next piece, as
        // the callback does (a wait for the next piece ends with it too:
        // StreamPull).
        relay_.WatchInterrupt(&sys::Interrupted);
        errno = 0;
        file_ = sys::CreateTemporary(folder_.path);
        if (file_ == nullptr) {
            throw Failure(XMBOX_INPUT, name,
                          "cannot create a temporary file in " + FolderText(folder_) +
                              " to hold it: " + ErrnoText(ErrnoOr(ENOENT)));
        }
        limit_ = intake.maxSpool;
        if (limit_ == 0) {
            uint64_t free = 0;
            limitByDefault_ = sys::FreeSpace(folder_.path, &free);
            limit_ = limitByDefault_ ? DefaultSpoolLimit(free) : UINT64_MAX;
        }
    }
    ~Spool() {
        if (file_ != nullptr) std::fclose(file_);
    }

    // percent: of the input taken so far, where its size is known.
    bool Put(const char *data, size_t size, uint32_t percent) {
        if (intake_.checked && !check_.decided() && check_.Feed(data, size) &&
            !check_.mailbox()) {
            if (!decompressed_) NotAMailbox(name_, check_);
            refused_ = true;
        }
        if (size > limit_ - total_) {
            if (refused_) NotAMailbox(name_, check_);
            OverLimit();
        }
        total_ += size;
        if (!refused_) {
            errno = 0;
            if (std::fwrite(data, 1, size, file_) != size) Fail();
        }
        if (!relay_.Spooled(total_, percent))
            throw Failure(XMBOX_CANCELLED, name_, "cancelled");
        return true;
    }

    std::unique_ptr<Source> Finish() {
        if (intake_.checked) {
            check_.Finish();
            if (!check_.mailbox()) NotAMailbox(name_, check_);
        }
        errno = 0;
        if (std::fflush(file_) != 0) Fail();
        auto source = std::make_unique<FileSource>(file_, total_, name_);
        file_ = nullptr;
        if (intake_.checked) source->SetStart(check_.start());
        return source;
    }

  private:
    [[noreturn]] void Fail() {
        throw Failure(XMBOX_INPUT, name_,
                      "cannot hold it in a temporary file in " + FolderText(folder_) + ": " +
                          ErrnoText(ErrnoOr(EIO)));
    }
    [[noreturn]] void OverLimit() {
        throw Failure(
            XMBOX_INPUT, name_,
            "cannot hold it in a temporary file in " + FolderText(folder_) +
                ": it takes more than the " + SizeText(limit_) + " a spool may take" +
                (limitByDefault_ ? " there (the folder's free space, less a margin)" : ""));
    }

    std::string name_;
    Intake intake_;
    bool decompressed_;
    sys::TemporaryFolder folder_;
    ProgressRelay relay_;
    std::FILE *file_ = nullptr;
    StartCheck check_;
    bool refused_ = false;  // no mailbox: decoded on, not written
    uint64_t total_ = 0;
    uint64_t limit_ = 0;
    bool limitByDefault_ = false;
};

// Pulls an input's bytes in order: the first few, looked at to tell its
// format, come again first.
class Puller {
  public:
    explicit Puller(Pull pull) : pull_(std::move(pull)) {}

    // The first bytes, up to kMagicBytes (fewer at the end).
    const std::string &Head() {
        if (!headRead_) {
            headRead_ = true;
            char buffer[kMagicBytes];
            while (head_.size() < kMagicBytes) {
                size_t n = pull_(buffer, kMagicBytes - head_.size());
                if (n == 0) break;
                head_.append(buffer, n);
            }
        }
        return head_;
    }
    size_t operator()(char *buffer, size_t size) {
        Head();
        size_t n = 0;
        if (given_ < head_.size()) {
            n = std::min(size, head_.size() - given_);
            std::memcpy(buffer, head_.data() + given_, n);
            given_ += n;
            // The head is no piece of its own: the rest of the buffer is
            // filled as it would have been.
            if (n == size || given_ < head_.size() || head_.size() < kMagicBytes) return n;
        }
        size_t more = pull_(buffer + n, size - n);
        taken_ += more;
        return n + more;
    }
    // Of the input's size (0: not known), the share given so far.
    uint32_t Percent(uint64_t size) const {
        uint64_t given = taken_ + given_;
        if (size == 0) return 0;
        if (given >= size) return 100;
        return static_cast<uint32_t>(size > UINT64_MAX / 100 ? given / (size / 100)
                                                             : given * 100 / size);
    }

  private:
    Pull pull_;
    uint64_t taken_ = 0;  // past the head
    std::string head_;
    bool headRead_ = false;
    size_t given_ = 0;
};

// Copies what pull gives, to its end (decompressed when it is
// compressed), into a spool, and answers it as a source. size: the
// input's, for progress (0: not known).
std::unique_ptr<Source> Spooled(const std::string &name, const Intake &intake, Pull pull,
                                uint64_t size) {
    Puller puller(std::move(pull));
    const std::string &head = puller.Head();
    Compression format = Sniff(head.data(), head.size());
    CheckBuilt(format, name);
    Spool spool(name, intake, format != Compression::kNone);
    auto put = [&](const char *data, size_t n) {
        return spool.Put(data, n, puller.Percent(size));
    };
    if (format != Compression::kNone) {
        Decompress(format, name, std::ref(puller), put);
    } else {
        std::vector<char> chunk(kChunkBytes);
        for (size_t n; (n = puller(chunk.data(), chunk.size())) > 0;) put(chunk.data(), n);
    }
    std::unique_ptr<Source> source = spool.Finish();
    source->SetCompression(CompressionName(format));
    return source;
}

// A source read at offsets: decompressed into a spool when it is
// compressed, else checked in place.
std::unique_ptr<Source> Taken(std::unique_ptr<Source> raw, const Intake &intake) {
    uint64_t at = 0;
    auto pull = [&](char *buffer, size_t size) -> size_t {
        size_t got = 0;
        int e = raw->ReadAt(at, buffer, size, &got);
        if (e != 0) throw Failure(XMBOX_INPUT, raw->name(), "read failed: " + ErrnoText(e));
        at += got;
        return got;
    };
    char head[kMagicBytes];
    size_t headSize = pull(head, sizeof head);
    at = 0;
    if (Sniff(head, headSize) != Compression::kNone)
        return Spooled(raw->name(), intake, pull, raw->size());
    if (!intake.checked) return raw;
    StartCheck check;
    std::vector<char> chunk(kChunkBytes);
    bool more = true;
    while (more && !check.decided()) {
        size_t n = pull(chunk.data(), chunk.size());
        more = n > 0;
        check.Feed(chunk.data(), n);
    }
    check.Finish();
    if (!check.mailbox()) NotAMailbox(raw->name(), check);
    raw->SetStart(check.start());
    return raw;
}

// Reads straight from the descriptor, in waits that an interrupt ends
// (reader/system/interrupt.h): standard input from a writer that has
// gone quiet, say.
Pull StreamPull(std::FILE *from, const std::string &name) {
    return [from, name](char *buffer, size_t size) -> size_t {
        size_t n = 0;
        int e = sys::ReadSome(fileno(from), buffer, size, &n);
        if (e == ECANCELED) throw Failure(XMBOX_CANCELLED, name, "cancelled");
        if (e != 0) throw Failure(XMBOX_INPUT, name, "read failed: " + ErrnoText(e));
        return n;
    };
}

std::unique_ptr<Source> SpoolStream(std::FILE *from, const std::string &name,
                                    const Intake &intake) {
    std::unique_ptr<Source> spooled;
    try {
        spooled = Spooled(name, intake, StreamPull(from, name), 0);
    } catch (...) {
        std::fclose(from);
        throw;
    }
    std::fclose(from);
    return spooled;
}

}  // namespace

uint64_t DefaultSpoolLimit(uint64_t free) {
    constexpr uint64_t kMostKept = uint64_t{1} << 30;
    return free - std::min(free / 10, kMostKept);
}

std::unique_ptr<Source> OpenPath(const std::string &path, const Intake &intake) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) throw Failure(XMBOX_INPUT, path, ErrnoText(ec.value()));
    if (fs::is_directory(st)) throw Failure(XMBOX_INPUT, path, "is a directory");
    // The open of a FIFO waits for its writer: a signal of ours ends that
    // wait as it ends a read's, any other one is waited through.
    std::FILE *file;
    do {
        errno = 0;
        file = std::fopen(path.c_str(), "rb");
    } while (file == nullptr && errno == EINTR && !sys::Interrupted());
    if (file == nullptr && errno == EINTR) throw Failure(XMBOX_CANCELLED, path, "cancelled");
    if (file == nullptr) throw Failure(XMBOX_INPUT, path, ErrnoText(ErrnoOr(EIO)));
    // A pipe or device: hold it where the module can seek.
    if (!fs::is_regular_file(st)) return SpoolStream(file, path, intake);
    uint64_t size = fs::file_size(path, ec);
    if (ec) size = 0;
    return Taken(std::make_unique<FileSource>(file, size, path), intake);
}

std::unique_ptr<Source> OpenDescriptor(int fd, const std::string &name, const Intake &intake) {
    bool regular = false;
    uint64_t size = 0;
    int error = 0;
    std::FILE *file = sys::DuplicateDescriptor(fd, &regular, &size, &error);
    if (file == nullptr) throw Failure(XMBOX_INPUT, name, ErrnoText(error));
    if (regular) {
        // From where the descriptor stands, as cat reads it.
        uint64_t position = 0;
        if (!sys::DescriptorPosition(fd, &position)) position = 0;
        uint64_t rest = size > position ? size - position : 0;
        return Taken(std::make_unique<FileSource>(file, rest, name, position), intake);
    }
    return SpoolStream(file, name, intake);
}

std::unique_ptr<Source> OpenMemory(const void *data, size_t size, const std::string &name,
                                   const Intake &intake) {
    return Taken(std::make_unique<MemorySource>(data, size, name), intake);
}

std::unique_ptr<Source> OpenStream(xmbox_read_fn read, void *user, const std::string &name,
                                   const Intake &intake) {
    auto pull = [read, user, name](char *buffer, size_t size) -> size_t {
        long long n = read(user, buffer, size);
        if (n < 0) {
            int e = n < -0x7FFF ? EIO : static_cast<int>(-n);
            throw Failure(XMBOX_INPUT, name, "read failed: " + ErrnoText(e));
        }
        if (static_cast<unsigned long long>(n) > size)
            throw Failure(XMBOX_INPUT, name, "read failed: it answered more than it was asked");
        return static_cast<size_t>(n);
    };
    return Spooled(name, intake, pull, 0);
}

}  // namespace xmbox::internal
