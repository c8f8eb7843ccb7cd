// Character-set labels to the host's character-set ids.
//
// Labels are free-form (iso-8859-1, windows-1252, x-mac-roman, Shift_JIS,
// ...), so the lookup does not parse them: it looks for fixed keys anywhere
// in the label, and the first key in table order wins. The order of the
// table is therefore part of the answer, and the table is kept as data in
// exactly that order.
#include "module/decode/header_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A row gives its id when one of its keys occurs in the label. A gate
// guards the `guarded` rows after it: they are tested only when one of the
// gate's keys occurs. Every key of a guarded row contains a key of its
// gate, so a gate saves searches and never changes an answer.
struct KeyTableEntry {
    const char *keys[5];  // tested left to right; unused slots are null
    uint32_t id;          // rows only
    uint32_t guarded;     // gates only: the number of rows guarded, else 0
};

constexpr KeyTableEntry Row(const char *a, uint32_t id) { return {{a}, id, 0}; }
constexpr KeyTableEntry Row(const char *a, const char *b, uint32_t id) {
    return {{a, b}, id, 0};
}
constexpr KeyTableEntry Row(const char *a, const char *b, const char *c, uint32_t id) {
    return {{a, b, c}, id, 0};
}
constexpr KeyTableEntry Row(const char *a, const char *b, const char *c, const char *d,
                            uint32_t id) {
    return {{a, b, c, d}, id, 0};
}
constexpr KeyTableEntry Row(const char *a, const char *b, const char *c, const char *d,
                            const char *e, uint32_t id) {
    return {{a, b, c, d, e}, id, 0};
}
constexpr KeyTableEntry Gate(const char *a, const char *b, uint32_t guarded) {
    return {{a, b}, 0, guarded};
}

// Keys are lowercase ASCII. The Mac OS rows stand before the ISO 8859 rows
// that share their script names ("cyrillic", "greek", ...), and Mac OS
// Romanian before Mac OS Roman, whose keys are prefixes of Romanian's.
constexpr KeyTableEntry kKeyTable[] = {
    Row("ascii", "plain", CHARSET_DEFAULT),
    Row("utf-8", "utf8", CHARSET_UTF8),
    Row("utf-7", "utf7", 0x000B000Cu),
    Gate("12", nullptr, 8),
    Row("1250", 0x14E20100u),
    Row("1251", 0x14E30100u),
    Row("1252", 0x14E40100u),
    Row("1253", 0x14E50100u),
    Row("1254", 0x14E60100u),
    Row("1255", 0x14E70100u),
    Row("1256", 0x14E80100u),
    Row("1257", 0x14E90100u),
    Gate("mac", "apple", 9),
    Row("mac-romanian", "apple-romanian", "macromanian", 0x80020100u),
    Row("mac-croatian", "apple-croatian", "maccroatian", 0x80010100u),
    Row("mac-iceland", "apple-iceland", "maciceland", 0x80040100u),
    Row("mac-turkish", "apple-turkish", "macturkish", 0x80030100u),
    Row("mac-cyrillic", "apple-cyrillic", "maccyrillic", 0x80050100u),
    Row("mac-arabic", "apple-arabic", "macarabic", 0x800A0100u),
    Row("mac-greek", "apple-greek", "macgreek", 0x80060100u),
    Row("mac-hebrew", "apple-hebrew", "machebrew", 0x80090100u),
    Row("mac-roman", "apple-roman", "macroman", 0x80000100u),
    Gate("8859", "latin", 5),
    Row("8859-1", "8859_1", "latin1", 0x00080101u),
    Row("8859-2", "8859_2", "latin2", 0x00080102u),
    Row("8859-3", "8859_3", "latin3", 0x00080103u),
    Row("8859-4", "8859_4", "latin4", 0x00080104u),
    Row("8859-9", "8859_9", "latin5", 0x00080109u),
    Row("8859-5", "8859_5", "cyrillic", 0x00080105u),
    Row("8859-6", "8859_6", "arabic", 0x00080106u),
    Row("8859-7", "8859_7", "greek", 0x00080107u),
    Row("8859-8", "8859_8", "hebrew", 0x00080108u),
    Row("koi8-r", 0x436E0100u),
    Row("932", "shift", "jis", "kanji", "euc-jp", 0x13A40000u),
    Row("936", "2312", "gbk", "chinese", "euc-cn", 0x13A80000u),
    Row("949", "5601", "korean", "euc-kr", 0x13B50000u),
    Row("950", "big5", 0x13B60000u),
    Row("866", 0x13620100u),
    Row("roman8", 0x201A0100u),
};

constexpr std::size_t kKeyTableSize = sizeof kKeyTable / sizeof kKeyTable[0];

// A gate's group must lie inside the table.
constexpr bool GatesFit() {
    for (std::size_t i = 0; i < kKeyTableSize; ++i)
        if (kKeyTable[i].guarded > kKeyTableSize - 1 - i) return false;
    return true;
}
static_assert(GatesFit());

constexpr std::size_t CountKeys(bool gates) {
    std::size_t n = 0;
    for (const KeyTableEntry &entry : kKeyTable)
        if ((entry.guarded != 0) == gates)
            for (const char *key : entry.keys) n += key != nullptr;
    return n;
}
static_assert(CountKeys(false) == 87 && CountKeys(true) == 5);

constexpr unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool AnyKeyIn(const char *label, const KeyTableEntry &entry) {
    for (const char *key : entry.keys) {
        if (key == nullptr) break;
        if (FindSubstringNoCase(label, key) != nullptr) return true;
    }
    return false;
}

// The ids the table gives, for a label in any form that answers which
// keys occur in it; the gates as in the table.
template <typename Label>
uint32_t IdFromTable(const Label &label) {
    for (std::size_t i = 0; i < kKeyTableSize; ++i) {
        const KeyTableEntry &entry = kKeyTable[i];
        if (entry.guarded != 0) {
            if (!label.HasAnyKeyOf(i)) i += entry.guarded;
        } else if (label.HasAnyKeyOf(i)) {
            return entry.id;
        }
    }
    return CHARSET_DEFAULT;
}

// A label searched as it stands, key by key.
struct PlainLabel {
    const char *text;
    bool HasAnyKeyOf(std::size_t row) const { return AnyKeyIn(text, kKeyTable[row]); }
};

constexpr std::size_t kKeysPerRow = sizeof kKeyTable[0].keys / sizeof kKeyTable[0].keys[0];

// A key's length and the set of its bytes (all below 128), a bit each.
struct KeyShape {
    uint8_t length;
    uint64_t bytes[2];
};

constexpr KeyShape ShapeOf(const char *key) {
    KeyShape shape{};
    if (key == nullptr) return shape;
    for (; key[shape.length] != '\0'; ++shape.length) {
        auto c = static_cast<unsigned char>(key[shape.length]);
        shape.bytes[c / 64] |= uint64_t{1} << (c % 64);
    }
    return shape;
}

struct KeyShapes {
    KeyShape of[kKeyTableSize][kKeysPerRow];
};

constexpr KeyShapes ShapesOfTheTable() {
    KeyShapes shapes{};
    for (std::size_t i = 0; i < kKeyTableSize; ++i)
        for (std::size_t k = 0; k < kKeysPerRow; ++k)
            shapes.of[i][k] = ShapeOf(kKeyTable[i].keys[k]);
    return shapes;
}

constexpr KeyShapes kKeyShapes = ShapesOfTheTable();

constexpr bool KeysAreShortAndAscii() {
    for (const KeyTableEntry &entry : kKeyTable)
        for (const char *key : entry.keys) {
            if (key != nullptr && key[0] == '\0') return false;
            for (std::size_t n = 0; key != nullptr && key[n] != '\0'; ++n)
                if (n >= 31 || static_cast<unsigned char>(key[n]) >= 128) return false;
        }
    return true;
}
static_assert(KeysAreShortAndAscii(),
              "a key's shape holds its length and bytes; none is empty");

constexpr bool KeysAreLowercase() {
    for (const KeyTableEntry &entry : kKeyTable)
        for (const char *key : entry.keys)
            for (const char *c = key; c != nullptr && *c != '\0'; ++c)
                if (*c >= 'A' && *c <= 'Z') return false;
    return true;
}
static_assert(KeysAreLowercase(), "a folded label is searched for the keys as they are");

// A label that an encoded word can carry (at most 31 bytes), folded once,
// with the set of bytes it holds. The keys are lowercase, so a key occurs
// in the label with A to Z folded exactly when it occurs in the folded
// label; and a key with a byte the label lacks, or longer than it, does
// not occur at all, which its shape tells in a few instructions.
class FoldedLabel {
  public:
    static constexpr std::size_t kCapacity = 32;

    // False when the label is too long to be held; nothing is held then.
    bool Hold(const char *label) {
        length_ = 0;
        for (; label[length_] != '\0'; ++length_) {
            if (length_ == kCapacity - 1) return false;
            auto c = Fold(static_cast<unsigned char>(label[length_]));
            text_[length_] = static_cast<char>(c);
            present_[c / 64] |= uint64_t{1} << (c % 64);
        }
        return true;
    }

    bool HasAnyKeyOf(std::size_t row) const {
        for (std::size_t k = 0; k < kKeysPerRow; ++k) {
            const char *key = kKeyTable[row].keys[k];
            if (key == nullptr) break;
            if (Has(key, kKeyShapes.of[row][k])) return true;
        }
        return false;
    }

  private:
    bool Has(const char *key, const KeyShape &shape) const {
        bool lacking = ((shape.bytes[0] & ~present_[0]) | (shape.bytes[1] & ~present_[1])) != 0;
        if (lacking || shape.length > length_) return false;
        for (std::size_t i = 0; i + shape.length <= length_; ++i)
            if (text_[i] == key[0] && std::memcmp(text_ + i, key, shape.length) == 0)
                return true;
        return false;
    }

    char text_[kCapacity];
    std::size_t length_ = 0;
    uint64_t present_[4] = {};
};

}  // namespace

// Lengths are taken at full width: the module's labels are at most 31
// bytes, but a caller with a longer one still gets the true answer.
const char *FindSubstringNoCase(const char *label, const char *key) {
    std::size_t labelLength = std::strlen(label);
    std::size_t keyLength = std::strlen(key);
    if (keyLength > labelLength) return nullptr;
    std::size_t starts = labelLength - keyLength + 1;
    for (std::size_t i = 0; i < starts; ++i) {
        std::size_t j = 0;
        while (j < keyLength && Fold(static_cast<unsigned char>(label[i + j])) ==
                                    Fold(static_cast<unsigned char>(key[j])))
            ++j;
        if (j == keyLength) return label + i;
    }
    return nullptr;
}

uint32_t CharsetIdFromName(const char *label) {
    if (label == nullptr) return CHARSET_DEFAULT;
    FoldedLabel folded;
    if (folded.Hold(label)) return IdFromTable(folded);
    return IdFromTable(PlainLabel{label});
}
