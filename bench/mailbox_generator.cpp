// The synthetic mailbox generator; see mailbox_generator.h for what the
// messages hold.
#include "bench/mailbox_generator.h"

#include <iconv.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace xmbox_bench {
namespace {

// splitmix64: small, fast, and the same everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    // Advances the state by a fixed odd step and returns a scrambled copy of it. Unsigned overflow
    // wraps, which the arithmetic relies on. Message content comes from this one stream, so a draw
    // added, removed or moved changes what is generated after it.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 for n > 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
    // Both ends are included, and low must not exceed high: Between(1, 3) is 1 + Below(3), so 1, 2
    // or 3.
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
    // Scales to thousandths so that it shares PerMille's test: Percent(30) holds for the draws 0
    // to 299 of 0 to 999. It takes one draw whatever p is.
    bool Percent(uint32_t p) { return Below(1000) < p * 10; }
    bool PerMille(uint32_t p) { return Below(1000) < p; }
    // N is deduced from the array, so a table can grow without a count to update, though its picks
    // for a given seed then change.
    template <typename T, size_t N>
    const T &Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

  private:
    uint64_t state_;
};

// The last row must stay the seven non-ASCII words, because Words leaves out the last seven
// entries when it is asked for ASCII. No entry is "From" or holds a colon, so filler text cannot
// begin a line with "From " by chance and upset the bodyFromLines count.
constexpr const char *kWords[] = {
    "the",      "of",       "and",      "to",        "in",       "is",       "that",
    "for",      "it",       "as",       "was",       "with",     "be",       "by",
    "on",       "not",      "this",     "but",       "are",      "or",       "have",
    "an",       "they",     "which",    "one",       "you",      "were",     "all",
    "we",       "there",    "can",      "been",      "has",      "more",     "if",
    "will",     "would",    "about",    "so",        "some",     "what",     "when",
    "patch",    "release",  "build",    "server",    "meeting",  "report",   "draft",
    "review",   "question", "problem",  "change",    "version",  "kernel",   "mailing",
    "list",     "schedule", "budget",   "project",   "deadline", "customer", "invoice",
    "attached", "please",   "thanks",   "tomorrow",  "Monday",   "Friday",   "office",
    "network",  "database", "backup",   "upgrade",   "issue",    "ticket",   "branch",
    "merge",    "test",     "results",  "numbers",   "quarter",  "agenda",   "minutes",
    "config",   "option",   "default",  "error",     "warning",  "message",  "reply",
    "forward",  "document", "summary",  "proposal",  "contract", "travel",   "lunch",
    "weekend",  "holiday",  "team",     "manager",   "support",  "request",  "update",
    "status",   "progress", "feedback", "comments",  "details",  "notes",    "plan",
    "actually", "probably", "maybe",    "already",   "still",    "again",    "soon",
    "really",   "quite",    "perhaps",  "certainly", "usually",  "finally",  "however",
    "because",  "although", "whether",  "between",   "through",  "during",   "without",
    "Müller",   "café",     "naïve",    "Zürich",    "façade",   "über",     "résumé",
};

// Kept to ASCII: RandomPerson lower-cases these names byte by byte to build the address and writes
// them into headers unencoded.
constexpr const char *kFirstNames[] = {
    "Alice",  "Bob",    "Carol",  "David",  "Erin",    "Frank",  "Grace", "Heidi",
    "Ivan",   "Judy",   "Karl",   "Linda",  "Mallory", "Nina",   "Oscar", "Peggy",
    "Quinn",  "Rupert", "Sybil",  "Trent",  "Ursula",  "Victor", "Wendy", "Xavier",
    "Yvonne", "Zack",   "Martin", "Sophie", "Thomas",  "Claire", "Lukas", "Emma",
};

constexpr const char *kLastNames[] = {
    "Smith",  "Jones",   "Taylor",   "Brown",    "Wilson",    "Evans",   "Thomas",   "Roberts",
    "Walker", "Wright",  "Robinson", "Thompson", "White",     "Hughes",  "Edwards",  "Green",
    "Martin", "Bernard", "Dubois",   "Schmidt",  "Schneider", "Fischer", "Weber",    "Meyer",
    "Rossi",  "Russo",   "Ferrari",  "Garcia",   "Lopez",     "Novak",   "Kowalski", "Nielsen",
};

constexpr const char *kDomains[] = {
    "example.com",       "example.org",      "example.net",      "mail.example.com",
    "lists.example.org", "corp.example.net", "univ.example.edu", "example.co.uk",
    "example.de",        "example.fr",       "dev.example.org",  "users.example.net",
};

constexpr const char *kLists[] = {"dev", "users", "announce", "kernel", "tools", "general"};

// Starts with Sunday to match the weekday numbering of MomentOf.
constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The zone is just a label on the date: RfcDate prints the clock's hours unchanged whichever one
// is picked.
constexpr const char *kZones[] = {"+0000", "+0100", "+0200", "-0500",
                                  "-0800", "+0900", "+0530"};

// Whole header lines, name included, since Message writes the pick as it stands.
constexpr const char *kMailers[] = {
    "X-Mailer: Synthetic Mail 4.2",
    "User-Agent: Synthetic Reader/1.7 (X11; Linux x86_64)",
    "X-Mailer: Example Office Mail 11.0",
    "User-Agent: Terminal Mail Client 2.1.3",
};

// Body paragraphs that begin with "From " but fail separator validation
// (no at-sign or hyphen in the first word, or no colon on the line).
constexpr const char *kTextFromStarts[] = {
    "From what I can see,", "From my side",   "From the logs it looks like",
    "From today on",        "From now on we", "From there",
};

// A non-ASCII phrase and the set it is sent in.
struct CharsetSample {
    // The set's name for iconv_open, which can differ from the one mail uses: CP1250 here goes
    // with the label windows-1250.
    const char *iconvName;
    const char *label;  // as it appears in the encoded word
    char encoding;      // 'B' or 'Q'
    // The constructor of Generator loops over exactly three phrases and joins each to its
    // neighbour, so a change of this count must be made there too.
    const char *phrases[3];
};

// Each phrase must be representable in its set, or Convert ends the program while the generator is
// being constructed. The 17 entries give 17 * 3 * 2 = 102 prepared subjects, half of them single
// phrases and half joined pairs.
constexpr CharsetSample kSamples[] = {
    {"UTF-8",
     "UTF-8",
     'B',
     {"Überprüfung der Änderungen am Entwurf", "Привет, как дела с отчётом?",
      "会議の議事録について"}},
    {"UTF-8",
     "utf-8",
     'Q',
     {"Café crème et pâtisserie", "Résumé der Sitzung über Zürich", "Ελληνικά και 日本語 😀"}},
    {"ISO-8859-1",
     "iso-8859-1",
     'Q',
     {"Réunion de l'équipe à Genève", "Grüße aus München", "Información del señor Núñez"}},
    {"ISO-8859-1",
     "ISO-8859-1",
     'B',
     {"Año nuevo en España", "Prüfung bestanden", "Déjà vu à Noël"}},
    {"ISO-8859-2",
     "iso-8859-2",
     'Q',
     {"Zażółć gęślą jaźń", "Příliš žluťoučký kůň úpěl ďábelské ódy", "Árvíztűrő tükörfúrógép"}},
    {"ISO-8859-5",
     "iso-8859-5",
     'B',
     {"Отчёт о продажах", "Встреча в четверг", "Новая версия программы"}},
    {"ISO-8859-7",
     "iso-8859-7",
     'B',
     {"Καλημέρα σε όλους", "Συνάντηση την Τρίτη", "Αναφορά προόδου"}},
    {"ISO-8859-15",
     "ISO-8859-15",
     'Q',
     {"Prix : 25 € seulement", "Œuvres complètes", "Facture n° 42 en €"}},
    {"CP1250",
     "windows-1250",
     'Q',
     {"Schůzka v pátek", "Spotkanie w środę", "Poročilo o napredku"}},
    {"CP1251",
     "windows-1251",
     'B',
     {"Отчёт за квартал", "Совещание в понедельник", "Счёт на оплату"}},
    {"CP1252",
     "windows-1252",
     'Q',
     {"Café – “Sonderangebot” für Sie", "Résumé … final", "Señor García’s invoice"}},
    {"KOI8-R",
     "koi8-r",
     'B',
     {"Новости проекта", "Срочно: ответьте до пятницы", "Обновление сервера"}},
    {"SHIFT_JIS",
     "shift_jis",
     'B',
     {"会議の議事録について", "来週の打ち合わせの件", "お問い合わせありがとうございます"}},
    {"GBK", "gbk", 'B', {"关于下周会议的通知", "季度报告已发送", "请查收附件"}},
    {"GB2312", "GB2312", 'B', {"欢迎加入邮件列表", "系统维护通知", "项目进度报告"}},
    {"EUC-KR", "euc-kr", 'B', {"회의 일정 안내", "프로젝트 진행 상황 보고", "서버 점검 공지"}},
    {"BIG5", "big5", 'B', {"關於下週會議的通知", "請確認附件內容", "系統更新公告"}},
};

struct NameSample {
    const char *iconvName;
    const char *label;
    char encoding;
    const char *name;
    const char *address;  // local part
};

// Each name becomes one encoded word with no splitting, so it has to be short enough to fit the
// 75-character limit by itself.
constexpr NameSample kEncodedNames[] = {
    {"ISO-8859-1", "iso-8859-1", 'Q', "Jürgen Müller", "juergen.mueller"},
    {"UTF-8", "utf-8", 'Q', "José Núñez", "jose.nunez"},
    {"UTF-8", "UTF-8", 'B', "Zoë Ångström", "zoe"},
    {"KOI8-R", "koi8-r", 'B', "Иван Петров", "ivan.petrov"},
    {"ISO-2022-JP", "iso-2022-jp", 'B', "田中太郎", "tanaka"},
    {"CP1250", "windows-1250", 'Q', "Łukasz Wójcik", "lukasz.wojcik"},
    {"GBK", "gbk", 'B', "王小明", "wang.xiaoming"},
    {"EUC-KR", "euc-kr", 'B', "김민수", "minsu.kim"},
};

// The limit RFC 2047 sets for a whole encoded word, with its label, encoding letter and
// delimiters. A word of exactly 75 is accepted.
constexpr uint32_t kMaxEncodedWord = 75;

// Converts UTF-8 text to a set with iconv. Every phrase is known to be
// representable; a failure is a fault in the tables above.
std::string Convert(const char *iconvName, const std::string &utf8) {
    // iconv_open takes the target set first and the source set second.
    iconv_t cd = iconv_open(iconvName, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "gen_mailbox: iconv cannot convert to %s\n", iconvName);
        std::exit(2);
    }
    // Four output bytes for each input byte, plus 16 for escape sequences such as those of
    // ISO-2022-JP. If the output did not fit, iconv would return an error and the program would
    // end, so no shortened text is returned.
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv's interface wants a non-const pointer, but it only moves the pointer along and does
    // not write to the input.
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *o = out.data();
    size_t outLeft = out.size();
    // The second call, with a null input, flushes the converter and returns it to its initial
    // state. For ISO-2022-JP that writes the escape back to ASCII, without which the encoded word
    // would end in the wrong shift state.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "gen_mailbox: \"%s\" does not convert to %s\n", utf8.c_str(),
                     iconvName);
        std::exit(2);
    }
    iconv_close(cd);
    // outLeft is what iconv did not use, so this cuts the zero filling off the end.
    out.resize(out.size() - outLeft);
    return out;
}

std::string Base64(const std::string &bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Takes whole groups of three bytes. The test adds to i instead of subtracting from size(),
    // which would wrap for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts through uint8_t matter where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and spill ones over the other bytes of the group.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                     uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One byte left gives two characters and two pads: "M" (0x4D) becomes "TQ==". With no bytes
    // left neither branch runs, and an empty input gives an empty string.
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left give three characters and one pad: "Ma" becomes "TWE=".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The Q encoding of RFC 2047. A blank becomes an underscore, so a real underscore has to be
// written as =5F, and the characters "=" and "?" are escaped because they delimit the word. The
// ISO-8859-1 byte for "é" comes out as "=E9".
std::string QEncode(const std::string &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        if (b == ' ') {
            out += '_';
        } else if (b > 0x20 && b < 0x7f && b != '=' && b != '?' && b != '_') {
            out += c;
        } else {
            out += '=';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// An encoding other than 'B' is treated as Q. The frame costs seven characters plus the label, so
// a UTF-8 word has 12 characters of frame and 63 left for its text.
std::string EncodedWord(const char *label, char encoding, const std::string &bytes) {
    std::string text = encoding == 'B' ? Base64(bytes) : QEncode(bytes);
    return std::string("=?") + label + "?" + encoding + "?" + text + "?=";
}

// The code points of a UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> SplitCodePoints(const std::string &utf8) {
    std::vector<std::string> out;
    for (size_t i = 0; i < utf8.size();) {
        // Starting at one guarantees progress. The loop then takes in the continuation bytes,
        // those of the form 10xxxxxx, so "é" stays together as two bytes.
        size_t n = 1;
        while (i + n < utf8.size() && (uint8_t(utf8[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// A phrase as encoded words of at most 75 characters each, split between
// characters as mail programs do.
std::vector<std::string> EncodePhrase(const char *iconvName, const char *label, char encoding,
                                      const std::string &phrase) {
    // Grows a chunk one character at a time and closes it when the next character would push the
    // encoded word past the limit. In UTF-8 with Base64, 63 characters of room hold 15 groups of
    // four, so a word carries up to 45 bytes, or 15 characters of three bytes each.
    std::vector<std::string> words;
    std::vector<std::string> points = SplitCodePoints(phrase);
    std::string chunk;
    for (const std::string &point : points) {
        std::string candidate = chunk + point;
        // The length is measured on the real encoded form, because the converted size of a
        // character depends on the set. The check for an empty chunk keeps an empty word from
        // being written, and lets a character too long for the limit go out alone.
        if (!chunk.empty() &&
            EncodedWord(label, encoding, Convert(iconvName, candidate)).size() >
                kMaxEncodedWord) {
            // The chunk is converted afresh instead of being cut from a longer conversion, so each
            // word can be decoded by itself.
            words.push_back(EncodedWord(label, encoding, Convert(iconvName, chunk)));
            candidate = point;
        }
        chunk = candidate;
    }
    // Writes the last chunk, which the loop leaves open. An empty phrase gives no words.
    if (!chunk.empty())
        words.push_back(EncodedWord(label, encoding, Convert(iconvName, chunk)));
    return words;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int *year, int *month, int *day) {
    // Moves day zero to 1 March of year 0. With years that begin in March the leap day comes last,
    // and the month lengths before it follow a fixed pattern.
    z += 719468;
    // 146097 is the number of days in 400 Gregorian years. The adjustment for a negative z makes
    // the division round down instead of towards zero.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, which gives the year of the era, 0 to 399.
    // For 2004-01-01, 12418 days after 1970, z is now 731886, the era 5, the day of the era 1401
    // and this year 3.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March, 0 to 11, using the 153 days that each run of five months holds. In
    // the example the day of the year is 306 and mp is 10, so the month is January, the day 1, and
    // the March-based year 2003 goes up by one to 2004.
    int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(y + (*month <= 2));
}

// Broken-down time with month 1 to 12 and weekday 0 for Sunday. It carries no zone.
struct Moment {
    int year, month, day, hour, minute, second, weekday;
};

// Expects seconds of zero or more, since / and % round towards zero and a negative time would give
// negative hours. The generator's clock starts in 2004 and callers go back two days at most.
Moment MomentOf(int64_t seconds) {
    Moment m{};
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    CivilFromDays(days, &m.year, &m.month, &m.day);
    m.hour = static_cast<int>(rest / 3600);
    m.minute = static_cast<int>(rest / 60 % 60);
    m.second = static_cast<int>(rest % 60);
    m.weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    return m;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not the length it wrote. A longer text is therefore
    // cut to the 511 characters that fit, and an error gives an empty string.
    return std::string(text, n < 0 ? 0 : (n < int(sizeof text) ? size_t(n) : sizeof text - 1));
}

struct Person {
    std::string name;     // display name as it goes into a header
    std::string address;  // user@host
};

// Builds messages one at a time from prepared subjects and names. The random stream and the clock
// carry over from one message to the next, so a message depends on those made before it.
class Generator {
  public:
    explicit Generator(const GeneratorOptions &options)
        : options_(options), random_(options.seed), clock_(1072915200) {  // 2004-01-01
        // Each phrase alone, and joined with the next one: long subjects,
        // whose encoded words are folded over several lines.
        for (const CharsetSample &sample : kSamples) {
            // Encoding is done here once, as EncodePhrase converts a chunk again for each
            // character it adds. No random draws are taken, so the preparation does not disturb
            // the stream.
            for (size_t i = 0; i < 3; ++i) {
                std::string phrase = sample.phrases[i];
                subjects_.push_back(
                    EncodePhrase(sample.iconvName, sample.label, sample.encoding, phrase));
                phrase += " / ";
                // The modulo joins the third phrase with the first.
                phrase += sample.phrases[(i + 1) % 3];
                subjects_.push_back(
                    EncodePhrase(sample.iconvName, sample.label, sample.encoding, phrase));
            }
        }
        for (const NameSample &name : kEncodedNames)
            names_.push_back(
                EncodedWord(name.label, name.encoding, Convert(name.iconvName, name.name)));
    }

    // Appends one message, separator line to the blank line after its body.
    void Message(std::string &out, MailboxStats &stats) {
        // Moves on by 30 seconds to two hours, so each message is later than the one before.
        clock_ += random_.Between(30, 7200);
        Moment when = MomentOf(clock_);
        // Just the sender may get an encoded name; the recipients below are asked for with false.
        Person from = RandomPerson(true);
        Person to = RandomPerson(false);
        bool list = random_.Percent(30);
        std::string listName = random_.Pick(kLists);
        // Decided before the body is written, because Body uses it to choose where an embedded
        // separator line may stand.
        bool hasContentLength = random_.Percent(20);

        // Envelope line.
        if (random_.Percent(3))
            Line(out, "From MAILER-DAEMON " + AscTime(when));
        else
            Line(out, "From " + from.address + " " + AscTime(when));

        // Header block.
        int hops = static_cast<int>(random_.Between(1, 3));
        for (int i = 0; i < hops; ++i) Received(out, to, when);
        Line(out, "Return-Path: <" + from.address + ">");
        Line(out, Format("Message-ID: <%04d%02d%02d%02d%02d%02d.%05u@%s>", when.year,
                         when.month, when.day, when.hour, when.minute, when.second,
                         random_.Below(100000), random_.Pick(kDomains)));
        Line(out, "Date: " + RfcDate(when));
        Line(out, "From: " + from.name);
        if (list && random_.Percent(50)) {
            Line(out, "To: " + listName + "@lists.example.org");
        } else {
            // Holds the current line back until it is known whether another recipient follows.
            // That puts a comma after each one but the last, and a tab starts each continuation
            // line.
            std::string recipients = "To: " + to.name;
            int more = random_.Percent(20) ? static_cast<int>(random_.Between(1, 3)) : 0;
            for (int i = 0; i < more; ++i) {
                out += recipients;
                out += ',';
                Eol(out);
                recipients = "\t" + RandomPerson(false).name;
            }
            Line(out, recipients);
        }
        if (random_.Percent(15)) Line(out, "Cc: " + RandomPerson(false).name);
        Subject(out, list, listName, stats);
        Line(out, "MIME-Version: 1.0");
        ContentType(out);
        if (list) {
            Line(out,
                 "List-Id: " + listName + " discussion <" + listName + ".lists.example.org>");
            Line(out, "List-Post: <mailto:" + listName + "@lists.example.org>");
            Line(out, "Precedence: list");
        }
        Line(out, random_.Pick(kMailers));
        if (random_.Percent(60)) Line(out, random_.Percent(50) ? "Status: RO" : "Status: O");
        if (random_.Percent(20)) Line(out, "X-Status: ");
        // The Content-Length line is written once the body's size is known.
        size_t contentLengthAt = out.size();
        Eol(out);  // the empty line that ends the header block

        // The body begins after the empty line, and Content-Length counts from here.
        size_t bodyStart = out.size();
        Body(out, hasContentLength, stats);
        if (hasContentLength) {
            // Measured before the insertion below, which shifts the body and makes bodyStart
            // stale. The count includes the CRs when they are written, but not the empty line
            // added afterwards, so a reader that skips this many bytes lands on that empty line.
            std::string header = Format("Content-Length: %zu", out.size() - bodyStart);
            header += options_.crlf ? "\r\n" : "\n";
            // contentLengthAt is an offset, not an iterator, so it is still good after the string
            // has grown and moved.
            out.insert(contentLengthAt, header);
            ++stats.withContentLength;
        }
        Eol(out);  // the empty line before the next separator
        ++stats.messages;
    }

  private:
    void Eol(std::string &out) { out += options_.crlf ? "\r\n" : "\n"; }
    void Line(std::string &out, const std::string &text) {
        out += text;
        Eol(out);
    }

    // The name is a complete header value with the address inside it. With mayEncode false the 10
    // percent test is skipped and takes no draw.
    Person RandomPerson(bool mayEncode) {
        Person p;
        if (mayEncode && random_.Percent(10)) {
            // One index serves both tables: names_ was filled in the order of kEncodedNames.
            uint32_t i = random_.Below(sizeof kEncodedNames / sizeof kEncodedNames[0]);
            p.address = std::string(kEncodedNames[i].address) + "@" + random_.Pick(kDomains);
            p.name = names_[i] + " <" + p.address + ">";
            return p;
        }
        std::string first = random_.Pick(kFirstNames);
        std::string last = random_.Pick(kLastNames);
        std::string local = first + "." + last;
        for (char &c : local)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        p.address = local + "@" + random_.Pick(kDomains);
        // Four equally likely header forms. The one that puts the last name first needs its
        // quotes, since a bare comma would separate two addresses.
        switch (random_.Below(4)) {
        case 0: p.name = p.address; break;
        case 1: p.name = p.address + " (" + first + " " + last + ")"; break;
        case 2: p.name = "\"" + last + ", " + first + "\" <" + p.address + ">"; break;
        default: p.name = first + " " + last + " <" + p.address + ">"; break;
        }
        return p;
    }

    // The asctime layout, with the day padded to two places by a blank, as in "Thu Jan  1 00:00:00
    // 2004". Its colons are part of what makes an envelope line pass as a separator.
    static std::string AscTime(const Moment &m) {
        return Format("%s %s %2d %02d:%02d:%02d %d", kDays[m.weekday], kMonths[m.month - 1],
                      m.day, m.hour, m.minute, m.second, m.year);
    }

    // Draws a new zone at each call, so the dates within one message can carry different zones.
    std::string RfcDate(const Moment &m) {
        std::string date = Format("%s, %d %s %d %02d:%02d:%02d %s", kDays[m.weekday], m.day,
                                  kMonths[m.month - 1], m.year, m.hour, m.minute, m.second,
                                  random_.Pick(kZones));
        if (random_.Percent(10)) date += " (UTC)";
        return date;
    }

    void Received(std::string &out, const Person &to, const Moment &when) {
        const char *relay = random_.Pick(kDomains);
        // The relay and its number are drawn once and kept, because the line names the same host
        // twice.
        uint32_t n = random_.Below(20);
        Line(out, Format("Received: from mail%u.%s (mail%u.%s [192.0.2.%u])", n, relay, n,
                         relay, random_.Between(1, 254)));
        // The cast keeps the low 32 bits of the draw, which fill eight hex digits, and two more
        // digits follow.
        Line(out, Format("\tby mx.%s (Postfix) with ESMTP id %08X%02X", random_.Pick(kDomains),
                         static_cast<unsigned>(random_.Next()), random_.Below(256)));
        Line(out, "\tfor <" + to.address + ">; " + RfcDate(when));
    }

    // Words of the list; the last row of it is not ASCII.
    std::string Words(uint32_t count, bool asciiOnly = false) {
        constexpr uint32_t kAll = sizeof kWords / sizeof kWords[0];
        // The 7 is the length of the last row of kWords.
        constexpr uint32_t kAscii = kAll - 7;
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) text += ' ';
            text += kWords[random_.Below(asciiOnly ? kAscii : kAll)];
        }
        return text;
    }

    void Subject(std::string &out, bool list, const std::string &listName,
                 MailboxStats &stats) {
        std::string prefix = "Subject: ";
        if (list) prefix += "[" + listName + "] ";
        // One draw decides the prefix: 0 to 24 gives a reply, 25 to 29 a forward, and the other 70
        // of 100 neither.
        uint32_t form = random_.Below(100);
        if (form < 25)
            prefix += "Re: ";
        else if (form < 30)
            prefix += "Fwd: ";
        if (random_.Percent(30)) {
            // Counts messages, not encoded words, however many words the subject is folded into.
            ++stats.encodedSubjects;
            const std::vector<std::string> &words =
                subjects_[random_.Below(static_cast<uint32_t>(subjects_.size()))];
            // Holds the line being built. It is written when another word follows, and the last
            // one stays open for the optional plain text in brackets.
            std::string line = prefix;
            for (size_t i = 0; i < words.size(); ++i) {
                // Encoded words are folded onto lines of their own, as mail
                // programs keep lines short; the fold's blank is dropped
                // with the line end when the header is unfolded.
                if (i > 0) {
                    out += line;
                    Eol(out);
                    line = " ";
                }
                line += words[i];
            }
            if (random_.Percent(20)) line += " (" + Words(random_.Between(1, 3)) + ")";
            Line(out, line);
            return;
        }
        if (random_.PerMille(15)) {
            // A long subject over several folded lines, longer than the
            // buffers start out.
            out += prefix + Words(12);
            // With the 12 words before it this makes 62 words on six lines.
            for (int i = 0; i < 5; ++i) {
                Eol(out);
                out += "\t" + Words(10);
            }
            Eol(out);
            return;
        }
        Line(out, prefix + Words(random_.Between(2, 9)));
    }

    // The type is declared but not passed on: Body writes the same kind of text whichever type is
    // picked.
    void ContentType(std::string &out) {
        switch (random_.Below(4)) {
        case 0:
            Line(out, "Content-Type: text/plain; charset=us-ascii");
            Line(out, "Content-Transfer-Encoding: 7bit");
            break;
        case 1:
            Line(out, "Content-Type: text/plain; charset=UTF-8; format=flowed");
            Line(out, "Content-Transfer-Encoding: 8bit");
            break;
        case 2:
            Line(out, "Content-Type: text/plain;");
            Line(out, "\tcharset=\"iso-8859-1\"");
            Line(out, "Content-Transfer-Encoding: quoted-printable");
            break;
        default:
            Line(out, "Content-Type: text/plain; charset=\"utf-8\"");
            Line(out, "Content-Transfer-Encoding: 8bit");
            break;
        }
    }

    // A paragraph of `lines` wrapped lines; the first one may be given.
    void Paragraph(std::string &out, uint32_t lines, std::string first = {}) {
        for (uint32_t i = 0; i < lines; ++i) {
            // The given opening goes into the first line only. The clear afterwards is needed
            // because a moved-from string has an unspecified value.
            std::string text = std::move(first);
            first.clear();
            uint32_t width = random_.Between(50, 76);
            // The width is a lower limit counted in bytes: words are added until it is reached, so
            // the last one may run past it. An opening already that long gets no words.
            while (text.size() < width) {
                if (!text.empty()) text += ' ';
                text += random_.Pick(kWords);
            }
            if (i + 1 == lines) text += '.';
            Line(out, text);
        }
    }

    void Body(std::string &out, bool hasContentLength, MailboxStats &stats) {
        // A target in lines, 3 to 28, with up to 119 more for one message in ten. The quoted
        // reply, the empty lines between paragraphs and the signature are not charged to it.
        uint32_t budget = 3 + random_.Below(26);
        if (random_.Percent(10)) budget += random_.Below(120);
        if (random_.Percent(25)) {
            Line(out, "On " + AscTime(MomentOf(clock_ - random_.Between(3600, 86400))) + ", " +
                          random_.Pick(kFirstNames) + " wrote:");
            uint32_t quoted = random_.Between(2, 8);
            for (uint32_t i = 0; i < quoted; ++i)
                Line(out, "> " + Words(random_.Between(4, 11)));
            Eol(out);
        }
        // Each flag asks for one special block. The loop writes at most one per pass, in the order
        // of its branches, and clears the flag. A body whose budget runs out first leaves the
        // remaining flags unused, which is why the statistics are counted when a block is written.
        bool quotedFrom = random_.Percent(5);
        bool textFrom = random_.Percent(5);
        bool separatorLike = random_.Percent(3);
        bool forwarded = random_.Percent(3);
        bool attachment = random_.Percent(4);
        uint32_t written = 0;
        bool firstParagraph = true;
        while (written < budget) {
            // This empty line also puts the "From " paragraphs right after an empty line, where a
            // reader looks for separators. For the first paragraph the end of the header block
            // does the same.
            if (!firstParagraph) Eol(out);
            firstParagraph = false;
            // The planned size, which several branches correct to reflect what they wrote.
            uint32_t lines = random_.Between(1, 6);
            if (quotedFrom) {
                // Quoted by whoever wrote the mailbox, because it began a
                // line with "From "; an extraction takes the ">" away.
                quotedFrom = false;
                ++stats.quotedFromLines;
                Paragraph(out, lines,
                          random_.Percent(20) ? ">>From the archive" : ">From the notes");
            } else if (textFrom) {
                // A one-line paragraph that a reader that splits at every
                // "From " line after an empty line takes for a message of
                // its own; it fails separator validation.
                textFrom = false;
                ++stats.bodyFromLines;
                Line(out, std::string(random_.Pick(kTextFromStarts)) + " " +
                              Words(random_.Between(3, 8), true) + ".");
                lines = 1;
            } else if (separatorLike) {
                // An original message quoted whole, envelope line and
                // headers included, as bounces and some forwards do.
                separatorLike = false;
                ++stats.bodyFromLines;
                Person other = RandomPerson(false);
                std::string line =
                    "From " + other.address + " " + AscTime(MomentOf(clock_ - 86400));
                // Without a Content-Length the second test is not made and the line goes below a
                // text line, so the reader's message count stays right.
                if (hasContentLength && random_.Percent(50)) {
                    // After an empty line it would pass for a separator;
                    // the Content-Length jumps over it.
                    Line(out, line);
                } else {
                    // After a text line it is never a candidate.
                    Line(out, "----- Original message follows -----");
                    Line(out, line);
                }
                Line(out, "From: " + other.name);
                Line(out, "Date: " + RfcDate(MomentOf(clock_ - 86400)));
                Line(out, "Subject: " + Words(random_.Between(2, 6)));
                Eol(out);
                Paragraph(out, lines);
                // The envelope line, three headers and the empty line.
                lines += 5;
            } else if (forwarded) {
                forwarded = false;
                Person other = RandomPerson(false);
                Line(out, "---------- Forwarded message ----------");
                Line(out, "From: " + other.name);
                Line(out, "Date: " + RfcDate(MomentOf(clock_ - 172800)));
                Line(out, "Subject: " + Words(random_.Between(2, 6)));
                Line(out, "To: " + RandomPerson(false).name);
                Eol(out);
                Paragraph(out, lines);
                // The banner, four headers and the empty line.
                lines += 6;
            } else if (attachment) {
                attachment = false;
                std::string blob;
                uint32_t count = random_.Between(8, 40);
                // 57 bytes make one Base64 line of 76 characters, so the data fills exactly count
                // lines and none needs padding.
                for (uint32_t i = 0; i < 57 * count; ++i)
                    blob += static_cast<char>(random_.Below(256));
                Line(out, "begin-base64 644 notes.dat");
                for (size_t i = 0; i < blob.size(); i += 57)
                    Line(out, Base64(blob.substr(i, 57)));
                Line(out, "====");
                // The data lines plus the opening and closing lines.
                lines = count + 2;
            } else if (random_.PerMille(15)) {
                // One very long line, as pasted logs and HTML make them.
                Line(out, Words(random_.Between(60, 200)));
            } else {
                Paragraph(out, lines);
            }
            written += lines;
        }
        if (random_.Percent(40)) {
            Eol(out);
            // The usual signature delimiter, whose trailing blank is part of it.
            Line(out, "-- ");
            Line(out, std::string(random_.Pick(kFirstNames)) + " " + random_.Pick(kLastNames));
        }
    }

    GeneratorOptions options_;
    Random random_;
    // Seconds since 1970 of the latest message. Dates inside a body are counted back from it.
    int64_t clock_;
    // One entry per prepared subject, each a list of encoded words that Subject folds one to a
    // line.
    std::vector<std::vector<std::string>> subjects_;
    std::vector<std::string> names_;
};

}  // namespace

// Passes whole messages to the sink until the next one would exceed the size. The total stays
// within options.size unless the first message alone is larger, as that one is written even for a
// size of 0.
MailboxStats GenerateMailbox(const GeneratorOptions &options,
                             const std::function<void(std::string_view)> &sink) {
    Generator generator(options);
    MailboxStats stats;
    std::string message;
    for (;;) {
        message.clear();
        // Counts into a copy, so that a message dropped for size leaves no trace in the result.
        MailboxStats next = stats;
        generator.Message(message, next);
        if (stats.messages > 0 && stats.bytes + message.size() > options.size) break;
        stats = next;
        stats.bytes += message.size();
        // The view is into message, which the next round clears, so a sink that needs the text
        // later must copy it.
        sink(message);
    }
    return stats;
}

std::string GenerateMailboxString(const GeneratorOptions &options, MailboxStats *stats) {
    std::string mailbox;
    // Reserves the full size at once, so that a large mailbox is not copied over and over as it
    // grows.
    mailbox.reserve(options.size);
    MailboxStats s =
        GenerateMailbox(options, [&](std::string_view piece) { mailbox.append(piece); });
    if (stats != nullptr) *stats = s;
    return mailbox;
}

}  // namespace xmbox_bench
