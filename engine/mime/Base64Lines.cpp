#include "mime/Base64Lines.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MAILFERRY_BASE64_SSSE3 1
#endif

namespace {

constexpr int GroupsPerLine = Base64LineLength / 4; // 19 groups: 57 bytes

// Two characters for each 12 bits: a group of three bytes takes two lookups.
using Pair = std::array<char, 2>;
constexpr std::array<Pair, 4096> makePairs()
{
    std::array<Pair, 4096> pairs {};
    for (unsigned i = 0; i < pairs.size(); ++i)
        pairs[i] = { Base64Alphabet[i >> 6], Base64Alphabet[i & 63] };
    return pairs;
}
constexpr std::array<Pair, 4096> Pairs = makePairs();

char *encodeGroup(const unsigned char *in, char *out)
{
    const unsigned group = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
    std::memcpy(out, Pairs[group >> 12].data(), 2);
    std::memcpy(out + 2, Pairs[group & 0xfff].data(), 2);
    return out + 4;
}

// 57 bytes into one line of 76 characters, without its line end.
char *encodeLine(const unsigned char *in, char *out)
{
    for (int i = 0; i < GroupsPerLine; ++i, in += 3)
        out = encodeGroup(in, out);
    return out;
}

#ifdef MAILFERRY_BASE64_SSSE3
// Twelve bytes into sixteen characters: each group's bytes spread over four
// lanes, the 6-bit indices moved into place by multiplications, and the
// characters found by adding each index range's distance from its letter.
__attribute__((target("ssse3"))) __m128i encodeTwelve(__m128i in)
{
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i high
        = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i low
        = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(high, low);
    // 0..25 -> 13 ('A'), 26..51 -> 0 ('a' - 26), 52..61 -> 1..10 ('0' - 52), 62 -> 11, 63 -> 12.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
    const __m128i shifts = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(indices, _mm_shuffle_epi8(shifts, range));
}

// The same line, 48 of its bytes sixteen characters at a time. Each load
// reads four bytes beyond the twelve it uses, all within the line's 57.
__attribute__((target("ssse3"))) char *encodeLineSsse3(const unsigned char *in, char *out)
{
    for (int i = 0; i < 4; ++i, in += 12, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), encodeTwelve(bytes));
    }
    for (int i = 0; i < 3; ++i, in += 3)
        out = encodeGroup(in, out);
    return out;
}
#endif

using LineEncoder = char *(*)(const unsigned char *, char *);

LineEncoder chooseLineEncoder()
{
#ifdef MAILFERRY_BASE64_SSSE3
    if (__builtin_cpu_supports("ssse3"))
        return encodeLineSsse3;
#endif
    return encodeLine;
}

} // namespace

char *EncodeBase64Groups(const unsigned char *in, qsizetype groups, char *out, int &column)
{
    static const LineEncoder lineEncoder = chooseLineEncoder();
    while (groups > 0) {
        if (column == Base64LineLength) {
            *out++ = '\n';
            column = 0;
        }
        if (column == 0 && groups >= GroupsPerLine) {
            out = lineEncoder(in, out);
            in += GroupsPerLine * 3;
            groups -= GroupsPerLine;
            column = Base64LineLength;
            continue;
        }
        out = encodeGroup(in, out);
        in += 3;
        --groups;
        column += 4;
    }
    return out;
}
