#include "fits_header_check.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include <unistd.h>

namespace quorvel2::io {

namespace {

constexpr int kCardSize = 80;
constexpr int kCardsPerBlock = 36;
constexpr int kBlockSize = kCardSize * kCardsPerBlock;
constexpr int kValueStart = 10; // where the standard's value field starts

std::string keywordOf(const char *card)
{
    std::string keyword(card, 8);
    keyword.erase(keyword.find_last_not_of(' ') + 1);
    return keyword;
}

int firstNonSpace(const char *card, int from)
{
    while (from < kCardSize && card[from] == ' ')
        ++from;
    return from;
}

// Whether the card holds nothing but spaces from `from` up to a comment.
bool onlyCommentFrom(const char *card, int from)
{
    for (int i = from; i < kCardSize && card[i] != '/'; ++i)
        if (card[i] != ' ')
            return false;
    return true;
}

// Just past the number that starts at `from`, or -1 when none does.  FITS also
// writes an exponent with a D; the reading does not depend on the locale.
int numberEnd(const char *card, int from)
{
    std::string value(card + from, std::size_t(kCardSize - from));
    for (char &c : value)
        if (c == 'D' || c == 'd')
            c = 'E';
    const char *start = value.c_str();
    const char *const stop = start + value.size();
    if (start != stop && *start == '+')
        ++start;
    double number = 0;
    const auto [end, error] = std::from_chars(start, stop, number);
    if (error == std::errc::invalid_argument)
        return -1;
    return from + int(end - value.c_str());
}

// Just past the closing quote of the string that opens at `from`, or -1 when
// it does not close on the card (two quotes in a row stand for one).
int stringEnd(const char *card, int from)
{
    if (from >= kCardSize || card[from] != '\'')
        return -1;
    for (int i = from + 1; i < kCardSize; ++i) {
        if (card[i] != '\'')
            continue;
        if (i + 1 < kCardSize && card[i + 1] == '\'') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

// Just past the complex pair "(re, im)" that opens at `from`, or -1.
int complexEnd(const char *card, int from)
{
    int i = numberEnd(card, firstNonSpace(card, from + 1));
    if (i < 0 || (i = firstNonSpace(card, i)) == kCardSize || card[i] != ',')
        return -1;
    i = numberEnd(card, firstNonSpace(card, i + 1));
    if (i < 0 || (i = firstNonSpace(card, i)) == kCardSize || card[i] != ')')
        return -1;
    return i + 1;
}

// Whether the value from `from` on is one the standard knows (a string in
// quotes, T or F, a number, a complex pair, or none) with only a comment after.
bool soundValue(const char *card, int from)
{
    const int i = firstNonSpace(card, from);
    if (i == kCardSize || card[i] == '/')
        return true;
    int end = -1;
    if (card[i] == '\'')
        end = stringEnd(card, i);
    else if (card[i] == 'T' || card[i] == 'F')
        end = i + 1;
    else if (card[i] == '(')
        end = complexEnd(card, i);
    else
        end = numberEnd(card, i);
    return end >= 0 && onlyCommentFrom(card, end);
}

bool closedString(const char *card)
{
    return stringEnd(card, firstNonSpace(card, kValueStart)) >= 0;
}

bool realNumber(const char *card)
{
    const int end = numberEnd(card, firstNonSpace(card, kValueStart));
    return end >= 0 && onlyCommentFrom(card, end);
}

// The value of a card as a whole number, if it is one: digits with an
// optional sign, then nothing but spaces up to the comment.
bool wholeNumber(const char *card, long long &n)
{
    const std::string value(card + kValueStart, kCardSize - kValueStart);
    std::size_t i = value.find_first_not_of(' ');
    if (i == std::string::npos)
        return false;
    char *end = nullptr;
    errno = 0;
    n = std::strtoll(value.c_str() + i, &end, 10);
    if (errno != 0 || end == value.c_str() + i)
        return false;
    return onlyCommentFrom(card, kValueStart + int(end - value.c_str()));
}

// A keyword: upper-case letters, digits, '-' and '_' from the first column,
// padded with spaces (lower case is let through, as cfitsio reads it).
bool soundKeyword(const char *card)
{
    auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    int i = 0;
    while (i < 8 && allowed(card[i]))
        ++i;
    for (; i < 8; ++i)
        if (card[i] != ' ')
            return false;
    return true;
}

// Text only: no control characters (bytes above ASCII are let through in
// strings and comments, where some writers put them).
bool noControlCharacters(const char *card)
{
    for (int i = 0; i < kCardSize; ++i) {
        const auto c = static_cast<unsigned char>(card[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// Cards whose text after the keyword is free, '=' or not.
bool commentary(const std::string &keyword)
{
    return keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY" || keyword == "HIERARCH";
}

bool isBitpix(long long n)
{
    return n == 8 || n == 16 || n == 32 || n == 64 || n == -32 || n == -64;
}

// `name` followed by one or more digits, e.g. NAXIS2 or ZTILE1.
bool numbered(const std::string &keyword, const char *name)
{
    const std::size_t n = std::strlen(name);
    return keyword.size() > n && keyword.compare(0, n, name) == 0 &&
           keyword.find_first_not_of("0123456789", n) == std::string::npos;
}

// What is wrong with one of the cards that give a header's sizes, if it is one.
std::string checkSizeCard(const std::string &keyword, const char *card)
{
    const bool bitpix = keyword == "BITPIX" || keyword == "ZBITPIX";
    const bool count = keyword == "NAXIS" || keyword == "ZNAXIS" || keyword == "TFIELDS";
    const bool size = numbered(keyword, "NAXIS") || keyword == "PCOUNT" || keyword == "GCOUNT";
    const bool tiling = numbered(keyword, "ZNAXIS") || numbered(keyword, "ZTILE");
    if (!bitpix && !count && !size && !tiling)
        return {};
    // cfitsio reads a value from the column after the '=' on, the standard
    // from the one after that: the two agree only when it holds a space.
    if (card[9] != ' ')
        return keyword + " has no space after its '='";
    long long n = 0;
    const bool whole = wholeNumber(card, n);
    if (bitpix)
        return whole && isBitpix(n) ? "" : keyword + " is not one of 8, 16, 32, 64, -32, -64";
    if (tiling)
        return whole && n >= 1 ? "" : keyword + " is not a whole number of one or more";
    if (!whole || n < 0)
        return keyword + " is not a whole number of zero or more";
    if (count && n > 999)
        return keyword + " = " + std::to_string(n) + " is beyond the 999 a header may have";
    return {};
}

// cfitsio copies the columns' names, formats and units, and a compressed
// image's algorithm, into fixed buffers as it opens a table, and a value that
// is not a closed string has overflowed them; it reads the columns' scaling as
// numbers.  These cards must be what the standard says they are.
std::string checkTableCard(const std::string &keyword, const char *card)
{
    const bool text = numbered(keyword, "TTYPE") || numbered(keyword, "TFORM") || numbered(keyword, "TUNIT") ||
                      numbered(keyword, "TDISP") || numbered(keyword, "TDIM") || numbered(keyword, "ZNAME") ||
                      keyword == "ZCMPTYPE" || keyword == "ZQUANTIZ" || keyword == "XTENSION";
    const bool number = numbered(keyword, "TSCAL") || numbered(keyword, "TZERO") || numbered(keyword, "TNULL") ||
                        keyword == "THEAP";
    if ((text || number) && card[9] != ' ')
        return keyword + " has no space after its '='";
    if (text && !closedString(card))
        return keyword + " is not a string in quotes";
    if (number && !realNumber(card))
        return keyword + " is not a number";
    return {};
}

// What is wrong with a card of any kind: its text, its keyword, its value.
std::string checkCard(const std::string &keyword, const char *card, int index)
{
    const std::string where = "card " + std::to_string(index + 1);
    if (!noControlCharacters(card))
        return where + " holds a control character";
    if (!soundKeyword(card))
        return where + " does not start with a keyword";
    if (keyword == "CONTINUE" && !soundValue(card, kValueStart))
        return where + ": CONTINUE does not hold a string in quotes";
    if (card[8] != '=' || commentary(keyword) || keyword == "CONTINUE")
        return {};
    if (auto why = checkSizeCard(keyword, card); !why.empty())
        return why;
    if (auto why = checkTableCard(keyword, card); !why.empty())
        return why;
    // cfitsio reads the value from just after the '='.
    if (!soundValue(card, 9))
        return where + ": " + keyword + " does not hold a value (a string in quotes, T, F or a number)";
    return {};
}

// The string value of a card, without its quotes and trailing spaces.
std::string quotedValue(const char *card)
{
    const std::string value(card + kValueStart, kCardSize - kValueStart);
    const std::size_t open = value.find('\'');
    const std::size_t close = open == std::string::npos ? open : value.find('\'', open + 1);
    if (close == std::string::npos)
        return {};
    std::string text = value.substr(open + 1, close - open - 1);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A compressed image's parameters come in pairs, ZNAMEn and ZVALn; cfitsio
// divides by the block size and steps by the bytes per pixel, so those two
// must be sound before it opens the HDU.  For the Rice algorithm it takes them
// from ZVAL1 and ZVAL2 whatever their names say.
struct CompressionParameters {
    std::string algorithm;                     // ZCMPTYPE
    std::map<std::string, std::string> names;  // n -> the value of ZNAMEn
    std::map<std::string, std::string> values; // n -> the ZVALn card

    void take(const std::string &keyword, const char *card)
    {
        if (keyword == "ZCMPTYPE")
            algorithm = quotedValue(card);
        else if (numbered(keyword, "ZNAME"))
            names[keyword.substr(5)] = quotedValue(card);
        else if (numbered(keyword, "ZVAL"))
            values[keyword.substr(4)] = std::string(card, kCardSize);
    }
    std::string problems() const
    {
        const bool rice = algorithm.rfind("RICE", 0) == 0;
        for (const auto &[n, card] : values) {
            const auto name = names.find(n);
            const std::string said = name == names.end() ? std::string() : name->second;
            const bool blockSize = said == "BLOCKSIZE" || (rice && n == "1");
            const bool bytesPerPixel = said == "BYTEPIX" || (rice && n == "2");
            long long v = 0;
            const bool whole = wholeNumber(card.c_str(), v);
            if (blockSize && !(whole && v >= 1))
                return "ZVAL" + n + " is not a block size of one or more";
            if (bytesPerPixel && !(whole && (v == 1 || v == 2 || v == 4 || v == 8)))
                return "ZVAL" + n + " is not one of 1, 2, 4, 8 bytes per pixel";
        }
        return {};
    }
};

// A header opens with its size cards in the order the standard fixes: SIMPLE
// or XTENSION, BITPIX, NAXIS, NAXIS1..NAXISn, then for an extension PCOUNT and
// GCOUNT, and TFIELDS for a table.  cfitsio finds some of them wherever they
// are, and when a damaged header hid one it has sized a table's column list
// from a count it never read.
class OpeningCards
{
public:
    explicit OpeningCards(bool primary)
        : m_primary(primary)
    {
    }

    // What is wrong with card `index` (from 0) as one of the opening cards.
    std::string check(int index, const std::string &keyword, const char *card)
    {
        const std::string wanted = expected(index);
        if (wanted.empty())
            return {};
        if (keyword != wanted || card[8] != '=')
            return "the header does not have " + wanted + " as card " + std::to_string(index + 1);
        long long n = 0;
        if (index == 0 && !m_primary)
            m_table = quotedValue(card).find("TABLE") != std::string::npos;
        else if (index == 2 && wholeNumber(card, n) && n >= 0 && n <= 999)
            m_axes = n;
        return {};
    }

private:
    std::string expected(int index) const
    {
        if (index <= 2)
            return index == 0 ? (m_primary ? "SIMPLE" : "XTENSION") : index == 1 ? "BITPIX" : "NAXIS";
        if (m_axes < 0) // NAXIS does not hold a count, which its own check refuses
            return {};
        if (index - 2 <= m_axes)
            return "NAXIS" + std::to_string(index - 2);
        const long long after = index - 3 - m_axes;
        if (m_primary || after > 2 || (after == 2 && !m_table))
            return {};
        return after == 0 ? "PCOUNT" : after == 1 ? "GCOUNT" : "TFIELDS";
    }

    bool m_primary;
    bool m_table = false;
    long long m_axes = -1;
};

// cfitsio ends a header at the card whose keyword, read up to a space, an
// '=' or the end of its text, is END; whatever follows on the card does not
// matter to it, so the checks end there too.
bool isEndCard(const char *card)
{
    return std::strncmp(card, "END", 3) == 0 && (card[3] == ' ' || card[3] == '=' || card[3] == '\0');
}

} // namespace

std::string checkHeader(int fd, off_t start, bool primary)
{
    constexpr int kMaxBlocks = 10'000;
    char block[kBlockSize];
    OpeningCards opening(primary);
    CompressionParameters compression;
    for (int b = 0; b < kMaxBlocks; ++b) {
        if (::pread(fd, block, sizeof block, start + off_t(b) * off_t(sizeof block)) != ssize_t(sizeof block))
            return {}; // cfitsio reports a short header itself
        for (int c = 0; c < kCardsPerBlock; ++c) {
            const char *card = block + kCardSize * c;
            if (isEndCard(card))
                return compression.problems();
            const int index = b * kCardsPerBlock + c;
            const std::string keyword = keywordOf(card);
            // Not a header at all (zeros after the last HDU, another kind of
            // file): cfitsio says so without reading further.
            if (index == 0 && keyword != (primary ? "SIMPLE" : "XTENSION"))
                return {};
            if (auto why = opening.check(index, keyword, card); !why.empty())
                return why;
            if (auto why = checkCard(keyword, card, index); !why.empty())
                return why;
            compression.take(keyword, card);
        }
    }
    return {};
}

} // namespace quorvel2::io
