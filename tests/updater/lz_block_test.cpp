/*
 * Tests the word-based LZ block codec: lz_compress turns bytes into a block of a 9-byte header
 * (payload bit count, input size, offset bits) followed by a bit stream of items, each either flag
 * 1 and a 32-bit literal word or flag 0 and the distance back to an equal earlier word, and
 * lz_decompress turns it back. Two bit-by-bit oracles, reference_block for encoding and
 * reference_decode for decoding, stand apart from the codec's word stream and judge it on fixed,
 * random and mutated inputs. Random inputs come from test_seed, whose text is traced with each
 * failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/test_seed.h"
#include "tests/updater/updater_test_support.h"

// Sizes the output by lz_block_bound, then trims it to the length lz_compress returns; a refused
// compression returns 0 and so gives an empty block.
static Bytes compress(const Bytes& input, u8 bits) {
    Bytes block(lz_block_bound((u32)input.size()));
    u32 size = lz_compress(input.data(), block.data(), (u32)input.size(), bits);
    block.resize(size);
    return block;
}

// Decodes from an exactly sized copy of the block into an exactly sized output, so the
// sanitizer catches any access outside either.
static bool decompress(const Bytes& block, u64 capacity, Bytes* out) {
    // Even an empty block or a zero capacity gets a one-byte allocation, while the decoder is
    // still passed the true sizes.
    std::unique_ptr<u8[]> in(new u8[block.size() ? block.size() : 1]);
    memcpy(in.get(), block.data(), block.size());
    std::unique_ptr<u8[]> output(new u8[capacity ? capacity : 1]);
    u32 size = 0;
    bool ok = lz_decompress(in.get(), block.size(), output.get(), capacity, &size);
    // Bytes are copied out only on success and only up to the size the decoder reports; out may be
    // null when only the verdict counts.
    if (ok && out) out->assign(output.get(), output.get() + size);
    return ok;
}

// Rounds up to whole 4-byte words: padded(5) is 8, padded(8) stays 8, padded(0) is 0.
static u64 padded(u64 size) { return (size + 3) & ~3ull; }

// The block as the format describes it, item by item, with the window scanned word by
// word: the oracle for the compressor's match table.
static Bytes reference_block(const Bytes& input, u32 bits) {
    // Zero bytes fill the last word, so "hello" becomes the word "hell" and the word "o" followed
    // by three zeros.
    Bytes padded_input(input);
    padded_input.resize(padded(input.size()), 0);
    u64 words = padded_input.size() / 4;
    auto word = [&](u64 i) { u32 w; memcpy(&w, &padded_input[i * 4], 4); return w; };
    std::vector<bool> stream;
    auto put = [&](u64 value, u32 n) { for (u32 b = 0; b < n; b++) stream.push_back((value >> b) & 1); };
    for (u64 i = 0; i < words; i++) {
        u64 found = 0;
        // Takes the nearest earlier equal word at distances 1 up to 2^bits, never before word 0:
        // with bits 2, word 6 may match words 5, 4, 3 or 2.
        for (u64 d = 1; d <= (1ull << bits) && d <= i; d++) {
            if (word(i - d) == word(i)) { found = d; break; }
        }
        // A match is flag 0 and then the distance minus one in bits bits, so distance 1 is stored
        // as 0 and bits 0 spends only the flag; a literal is flag 1 and the 32-bit word, 33 bits
        // in all.
        if (found) { put(0, 1); put(found - 1, bits); }
        else { put(1, 1); put(word(i), 32); }
    }
    // The stream is padded to whole 64-bit words after the 9-byte header: 66 bits take two words,
    // 9 + 16 = 25 bytes.
    Bytes block(9 + 8 * ((stream.size() + 63) / 64), 0);
    u32 payload = (u32)stream.size(), size = (u32)input.size();
    memcpy(&block[0], &payload, 4);
    memcpy(&block[4], &size, 4);
    block[8] = (u8)bits;
    // Bits fill each byte from the least significant bit, with bit b going into byte 9 + b/8.
    for (size_t b = 0; b < stream.size(); b++) if (stream[b]) block[9 + b / 8] |= (u8)(1 << (b % 8));
    return block;
}

TEST(LzBlock, WorkedExamples) {
    struct Case {
        const char* name;
        Bytes input;
        u8 bits;
        Bytes block;
    };
    static const Case cases[] = {
        {"sixteen zero bytes", Bytes(16, 0), 2,
         {0x2a, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"abcd four times", text_bytes("abcdabcdabcdabcd"), 2,
         {0x2a, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0xc3, 0xc4, 0xc6, 0xc8, 0, 0, 0, 0}},
        {"empty file", Bytes(), 2, {0, 0, 0, 0, 0, 0, 0, 0, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each fixed block must come out of the compressor byte for byte, and must decode back to
        // the input with a capacity of exactly the padded size.
        EXPECT_EQ(compress(c.input, c.bits), c.block);
        Bytes decoded;
        ASSERT_TRUE(decompress(c.block, padded(c.input.size()), &decoded));
        EXPECT_EQ(decoded, c.input);
    }
}

TEST(LzBlock, FiveBytesArePaddedToTwoLiterals) {
    Bytes input = text_bytes("hello");
    Bytes block = compress(input, 4);
    // Five bytes pad to two unequal words, so two 33-bit literals make the 66-bit payload, and 9 +
    // 16 bytes make the 25.
    ASSERT_EQ(block.size(), 25u);
    u32 payload;
    memcpy(&payload, block.data(), 4);
    EXPECT_EQ(payload, 66u);
    Bytes decoded;
    ASSERT_TRUE(decompress(block, 8, &decoded));
    EXPECT_EQ(decoded, input);
}

TEST(LzBlock, ZeroOffsetBitsMatchOnlyThePreviousWord) {
    // A A B A: the last A is two words back, out of a one-word window.
    Bytes input = text_bytes("AAAAAAAABBBBAAAA");
    Bytes block = compress(input, 0);
    u32 payload;
    memcpy(&payload, block.data(), 4);
    // Literal, one-bit match of the previous word, literal, literal: 33 + 1 + 33 + 33 = 100 bits.
    EXPECT_EQ(payload, 33u + 1 + 33 + 33);
    EXPECT_EQ(block, reference_block(input, 0));
    Bytes decoded;
    ASSERT_TRUE(decompress(block, 16, &decoded));
    EXPECT_EQ(decoded, input);
}

static Bytes random_bytes(std::mt19937& random, size_t size, u32 alphabet) {
    Bytes bytes(size);
    // With alphabet 2 every byte is 0 or 1, so a word has only 16 values and matches are common;
    // with 256 most words are literals.
    for (u8& b : bytes) b = (u8)(random() % alphabet);
    return bytes;
}

// Words drawn from a few values, so matches land at every distance.
static Bytes repetitive_bytes(std::mt19937& random, size_t size) {
    static const char* const words[] = {"int ", "x = ", "0;\n ", "    ", "abcd"};
    Bytes bytes;
    while (bytes.size() < size) {
        // Whole 4-byte pieces keep each piece on a word boundary, so equal pieces are equal words;
        // the final resize may cut the last piece short.
        const char* w = words[random() % 5];
        bytes.insert(bytes.end(), w, w + 4);
    }
    bytes.resize(size);
    return bytes;
}

TEST(LzBlock, RoundTripsAndMatchesTheWindowScan) {
    u32 seed = (u32)test_seed(7);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    // Every offset width from 0 to 16, with sizes on both sides of word and stream-word boundaries
    // and three kinds of input; the block must equal the oracle's exactly, not just decode.
    for (u32 bits = 0; bits <= 16; bits++) {
        for (size_t size : {1, 3, 4, 5, 63, 64, 257, 1000, 4099}) {
            SCOPED_TRACE(testing::Message() << "bits " << bits << " size " << size);
            for (const Bytes& input : {random_bytes(random, size, 256), random_bytes(random, size, 2),
                                       repetitive_bytes(random, size)}) {
                Bytes block = compress(input, (u8)bits);
                ASSERT_EQ(block, reference_block(input, bits));
                Bytes decoded;
                ASSERT_TRUE(decompress(block, padded(input.size()), &decoded));
                ASSERT_EQ(decoded, input);
            }
        }
    }
}

TEST(LzBlock, TryingOffsetBitsKeepsTheSmallestBlock) {
    u32 seed = (u32)test_seed(11);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    struct Case {
        const char* name;
        Bytes input;
        u8 first, last;
    };
    const Case cases[] = {
        {"repetitive", repetitive_bytes(random, 5000), 2, 16},
        {"two symbols", random_bytes(random, 3000, 2), 0, 12},
        {"incompressible keeps the first bits", random_bytes(random, 2000, 256), 2, 16},
        {"empty", Bytes(), 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected choice starts at the input's own size and the first width, and only a
        // strictly smaller block replaces it, so ties keep the lower width and a block no smaller
        // than the input keeps c.first, as the incompressible and empty cases expect.
        u64 best_size = c.input.size();
        u32 best_bits = c.first;
        for (u32 bits = c.first; bits <= c.last; bits++) {
            u64 size = compress(c.input, (u8)bits).size();
            if (size < best_size) { best_size = size; best_bits = bits; }
        }
        Bytes block(lz_block_bound((u32)c.input.size()));
        u32 size = lz_compress_trying_different_sizes_per_offset(c.input.data(), block.data(), (u32)c.input.size(),
                                                                 c.first, c.last);
        block.resize(size);
        EXPECT_EQ(block, compress(c.input, (u8)best_bits));
        // Header byte 8 holds the offset width that was kept.
        EXPECT_EQ(block[8], best_bits);
    }
}

TEST(LzBlock, OffsetBitsAboveTheLimitAreRefused) {
    Bytes input(64, 1);
    Bytes block(lz_block_bound(64));
    // A width past LZ_MAX_OFFSET_BITS, alone or at the top of a tried range, must make both
    // compressors return 0, while the limit itself is accepted.
    EXPECT_EQ(lz_compress(input.data(), block.data(), 64, LZ_MAX_OFFSET_BITS + 1), 0u);
    EXPECT_EQ(lz_compress_trying_different_sizes_per_offset(input.data(), block.data(), 64, 2, 200), 0u);
    EXPECT_NE(lz_compress(input.data(), block.data(), 64, LZ_MAX_OFFSET_BITS), 0u);
}

TEST(BitStream, FieldsStraddleWords) {
    u32 seed = (u32)test_seed(3);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937_64 random(seed);
    std::vector<std::pair<u64, u32>> fields;
    for (int i = 0; i < 500; i++) {
        // Widths run from 1 to 63 with values masked to their width; 500 fields fill at most 31500
        // bits, well inside the 600 words of buffer.
        u32 n = 1 + (u32)(random() % 63);
        fields.push_back({random() & ((1ull << n) - 1), n});
    }
    Bytes words(8 * 600, 0);
    Bit_Stream writer;
    make_bit_stream(&writer, words.data(), false);
    u64 total = 0;
    for (auto& f : fields) { bit_stream_write(&writer, f.first, f.second); total += f.second; }
    bit_stream_flush(&writer);
    EXPECT_EQ(writer.total, total);
    // After the flush the cursor has moved by the written bits rounded up to whole 64-bit words.
    EXPECT_EQ((u64)(writer.cursor - words.data()), 8 * ((total + 63) / 64));

    Bit_Stream reader;
    make_bit_stream(&reader, words.data(), true);
    // The same buffer, read back with the reader flag set, must give each field at its width,
    // including fields that cross a 64-bit word.
    for (auto& f : fields) ASSERT_EQ(bit_stream_read(&reader, f.second), f.first) << f.second;
    EXPECT_EQ(reader.total, total);
}

static Bytes block_of(u32 payload, u32 size, u8 bits, std::initializer_list<u64> words) {
    Bytes block(9, 0);
    memcpy(&block[0], &payload, 4);
    memcpy(&block[4], &size, 4);
    block[8] = bits;
    for (u64 w : words) {
        u8 raw[8];
        // Words are appended as their in-memory bytes after the header, with no check of payload
        // or size, so a case can declare anything.
        memcpy(raw, &w, 8);
        block.insert(block.end(), raw, raw + 8);
    }
    return block;
}

TEST(LzBlock, CorruptBlocksFail) {
    // One literal of 0x11223344 is the word 0x22446689 (flag bit 1 below the value).
    const u64 literal = (0x11223344ull << 1) | 1;
    struct Case {
        const char* name;
        Bytes block;
        u64 capacity;
    };
    // In the too-far-back case the literal fills bits 0 to 32, bit 33 is a match flag 0, and bits
    // 34 and 35 give 1, so the distance is 2 with only one word before it.
    const Case cases[] = {
        {"an 8-byte block", Bytes(8, 0), 16},
        {"payload ending inside an item", block_of(20, 4, 2, {literal}), 4},
        {"payload past the block", block_of(65, 8, 2, {literal}), 8},
        {"a match before the output's start", block_of(3, 4, 2, {0}), 4},
        {"a match reaching too far back", block_of(33 + 3, 8, 2, {literal | (0b010ull << 33)}), 8},
        {"more words than the file has", block_of(66, 4, 2, {literal | (literal << 33), literal >> 31}), 8},
        {"fewer words than the file has", block_of(33, 8, 2, {literal}), 8},
        {"output smaller than the file", block_of(33, 4, 2, {literal}), 3},
        {"offset bits past the limit", block_of(33, 4, 40, {literal}), 4},
        {"no payload for a non-empty file", block_of(0, 4, 2, {}), 4},
        {"a huge size with a tiny payload", block_of(1, 0xFFFFFFFF, 0, {0}), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decompress(c.block, c.capacity, nullptr));
    }
    Bytes decoded;
    // The plain one-literal block that the cases start from decodes to the word's bytes, low byte
    // first.
    ASSERT_TRUE(decompress(block_of(33, 4, 2, {literal}), 4, &decoded));
    EXPECT_EQ(decoded, Bytes({0x44, 0x33, 0x22, 0x11}));
}

// The format read one bit at a time, kept apart from the decoder's word stream: the judge of
// a mutated block. True, with the file's bytes, only when the block holds its whole payload,
// its items fill the payload exactly, every match reaches back inside what came before, and
// the words are those of its size and fit the capacity.
static bool reference_decode(const Bytes& block, u64 capacity, Bytes* out) {
    // A block shorter than the header is refused before any field is read.
    if (block.size() < LZ_BLOCK_HEADER_SIZE) return false;
    u32 payload, size;
    memcpy(&payload, &block[0], 4);
    memcpy(&size, &block[4], 4);
    u32 bits = block[8];
    u64 words_of_size = ((u64)size + 3) / 4;
    // Too many offset bits, or more whole words of size than the capacity holds, are refused
    // before any item is read: size 5 needs a capacity of 8.
    if (bits > LZ_MAX_OFFSET_BITS || 4 * words_of_size > capacity) return false;
    // The payload's bits, rounded up to 64-bit words, must lie inside the block: payload 65 needs
    // two words, so 9 + 16 = 25 bytes.
    if (LZ_BLOCK_HEADER_SIZE + 8 * (((u64)payload + 63) / 64) > block.size()) return false;
    u64 at = 0;
    // Reads n bits starting at bit at, least significant first, and advances at past them.
    auto field = [&](u32 n) {
        u64 value = 0;
        for (u32 i = 0; i < n; i++, at++) value |= (u64)((block[LZ_BLOCK_HEADER_SIZE + at / 8] >> (at % 8)) & 1) << i;
        return value;
    };
    std::vector<u32> words;
    while (at < payload) {
        bool literal = field(1);
        u32 width = literal ? 32 : bits;
        // An item whose flag leaves fewer payload bits than its field needs is refused: with
        // payload 20, a literal flag leaves 19 of the 32.
        if (payload - at < width) return false;
        u64 value = field(width);
        if (literal) {
            words.push_back((u32)value);
        } else {
            // Match value v copies the word v + 1 back, so at least v + 1 words must already
            // exist; v = 0 with no earlier word fails.
            if (value + 1 > words.size()) return false;
            words.push_back(words[words.size() - 1 - value]);
        }
    }
    // The items must make exactly the size's word count, neither more nor fewer.
    if (words.size() != words_of_size) return false;
    out->clear();
    for (u32 w : words) for (int b = 0; b < 4; b++) out->push_back((u8)(w >> (8 * b)));
    // Cuts the zero padding of the last word back to the declared size.
    out->resize(size);
    return true;
}

// Random mutations of good blocks, decoded from exactly sized buffers (the sanitizers catch
// any access outside them): each is refused or decoded exactly as the bit-by-bit reading
// has it.
TEST(LzBlock, MutatedBlocksDecodeAsTheFormatSaysOrFail) {
    u32 seed = (u32)test_seed(2024);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    std::vector<Bytes> good;
    for (u32 bits : {0u, 2u, 5u, 16u}) {
        good.push_back(compress(repetitive_bytes(random, 300), (u8)bits));
        good.push_back(compress(random_bytes(random, 100, 3), (u8)bits));
    }
    u32 decoded_count = 0;
    for (int round = 0; round < 30000; round++) {
        // Each round edits a copy of one good block one to four times: a bit flip, a replaced
        // byte, a cut to any length down to zero, or a replaced byte among the first nine, the
        // header.
        Bytes block = good[random() % good.size()];
        u32 edits = 1 + random() % 4;
        for (u32 e = 0; e < edits; e++) {
            switch (random() % 4) {
                case 0: block[random() % block.size()] ^= (u8)(1 << (random() % 8)); break;
                case 1: block[random() % block.size()] = (u8)random(); break;
                case 2: block.resize(random() % (block.size() + 1)); break;
                case 3: block[random() % std::min<size_t>(block.size(), 9)] = (u8)random(); break;
            }
            // An emptied block stops the edits, since every edit indexes into it.
            if (block.empty()) break;
        }
        // The declared size is read from bytes 4 to 7 with the low byte first, or is 0 when the
        // block is too short to hold it.
        u32 declared = block.size() >= 8 ? (u32)(block[4] | block[5] << 8 | block[6] << 16 | (u32)block[7] << 24) : 0;
        // Capped at 65536 bytes so that a mutated huge size does not allocate up to 4 GiB; such
        // blocks then fail the capacity check in both decoders alike.
        u64 capacity = std::min<u64>(padded(declared), 1 << 16);
        Bytes decoded, expected;
        bool ok = decompress(block, capacity, &decoded);
        // The codec and the oracle must agree on refusing, and on every byte when both decode.
        ASSERT_EQ(ok, reference_decode(block, capacity, &expected)) << "round " << round;
        if (ok) {
            ASSERT_EQ(decoded, expected) << "round " << round;
        }
        decoded_count += ok;
    }
    // Both bounds make sure the mutations reach both the decoding path and the refusing path.
    EXPECT_GT(decoded_count, 0u) << "no mutation left a block that decodes";
    EXPECT_LT(decoded_count, 30000u) << "no mutation was refused";
}
