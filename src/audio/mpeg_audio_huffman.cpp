/*
 * Builds lookup tables that resolve a Huffman code by indexing with the next bits instead of
 * walking a tree. Each code table gets a root table in a shared pool, with subtables behind it for
 * codes longer than kRootBits. The whole set is built once, on first use, and only read
 * afterwards.
 */
#include "audio/mpeg_audio_huffman.h"

#include "audio/mpeg_audio_tables.h"

namespace tolbex::audio::mpeg {

namespace {

// Enough for every table's lookups (7778 entries).
constexpr int kPoolEntries = 8192;

struct HuffmanLookups {
  uint32_t aPool[kPoolEntries];
  int nUsed = 0;
  MpegHuffmanDecoder aBigValues[32];
  MpegHuffmanDecoder count1;

  HuffmanLookups() : aPool{} {
    const HuffmanCodeTable* pBuilt[32] = {};
    const uint32_t* pEntries[32] = {};
    for (int t = 0; t < 32; ++t) {
      const HuffmanCodeTable& codes = kBigValueCodes[t];
      if (!codes.pCodes) continue;
      // Tables that point to the same codes share one set of lookups, which saves pool space.
      for (int u = 0; u < t; ++u) {
        if (pBuilt[u] && pBuilt[u]->pCodes == codes.pCodes) pEntries[t] = pEntries[u];
      }
      if (!pEntries[t]) pEntries[t] = Build(codes, true);
      pBuilt[t] = &codes;
      aBigValues[t] = MpegHuffmanDecoder(pEntries[t]);
    }
    count1 = MpegHuffmanDecoder(Build(kCount1Codes, false));
  }

  // Lays out the lookups of one code table at the end of the pool.
  const uint32_t* Build(const HuffmanCodeTable& codes, bool pairs) {
    constexpr int kRoot = MpegHuffmanDecoder::kRootBits;
    uint32_t* root = aPool + nUsed;
    const int nCodes = pairs ? codes.nDim * codes.nDim : 16;
    // First pass: finds for each root prefix how many extra bits its longest code needs, since
    // that sets the subtable's size.
    int nSubBits[1 << kRoot] = {};
    for (int i = 0; i < nCodes; ++i) {
      const int nLen = codes.pLengths[i];
      if (nLen > kRoot) {
        const int nPrefix = codes.pCodes[i] >> (nLen - kRoot);
        if (nLen - kRoot > nSubBits[nPrefix]) nSubBits[nPrefix] = nLen - kRoot;
      }
    }
    int nSize = 1 << kRoot;
    for (int p = 0; p < (1 << kRoot); ++p) {
      if (nSubBits[p]) {
        // A link holds the subtable's index width and its offset from this root, not from the
        // pool.
        root[p] = MpegHuffmanDecoder::kLink | (static_cast<uint32_t>(nSubBits[p]) << 16) | static_cast<uint32_t>(nSize);
        nSize += 1 << nSubBits[p];
      }
    }
    for (int i = 0; i < nCodes; ++i) {
      const int nLen = codes.pLengths[i];
      const uint32_t nCode = codes.pCodes[i];
      const uint32_t nValue = pairs ? static_cast<uint32_t>(((i / codes.nDim) << 4) | (i % codes.nDim)) : static_cast<uint32_t>(i);
      if (nLen <= kRoot) {
        const int nShift = kRoot - nLen;
        // A code shorter than the index fills every slot that begins with it; one that is 2 bits
        // short fills 4.
        for (uint32_t k = 0; k < (1u << nShift); ++k) root[(nCode << nShift) + k] = (static_cast<uint32_t>(nLen) << 16) | nValue;
      } else {
        const uint32_t nLink = root[nCode >> (nLen - kRoot)];
        const int nBits = static_cast<int>((nLink >> 16) & 0xFF);
        uint32_t* sub = root + (nLink & 0xFFFF);
        const int nRest = nLen - kRoot;
        const uint32_t nSuffix = nCode & ((1u << nRest) - 1);
        const int nShift = nBits - nRest;
        // The entry stores just the bits left after the root, as the root bits are counted
        // separately.
        for (uint32_t k = 0; k < (1u << nShift); ++k) sub[(nSuffix << nShift) + k] = (static_cast<uint32_t>(nRest) << 16) | nValue;
      }
    }
    nUsed += nSize;
    return root;
  }
};

const HuffmanLookups& Lookups() {
  static const HuffmanLookups s_lookups;
  return s_lookups;
}

}  // namespace

const MpegHuffmanDecoder* MpegHuffmanDecoder::BigValues(int table) {
  const MpegHuffmanDecoder& d = Lookups().aBigValues[table & 31];
  // Callers must be ready for null, the answer for a table without codes.
  return d.HasCodes() ? &d : nullptr;
}

const MpegHuffmanDecoder& MpegHuffmanDecoder::Count1() { return Lookups().count1; }

// Forces the build ahead of time, so that it does not fall into the first lookup.
void MpegHuffmanDecoder::Init() { Lookups(); }

}  // namespace tolbex::audio::mpeg
