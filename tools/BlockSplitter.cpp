// BlockSplitter: block sizes from their own generator, so that splitting never changes the bytes sent.
#include "BlockSplitter.h"

#include <algorithm>

namespace {
constexpr quint64 kSplitSalt = 0x632be59bd9b4e019ULL;
}

BlockSplitter::BlockSplitter(Mode mode, quint64 seed, qsizetype maxBlock)
    : m_mode(mode), m_maxBlock(maxBlock), m_random(seed ^ kSplitSalt)
{}

qsizetype BlockSplitter::nextBlock(qsizetype left)
{
    if (left <= 0)
        return 0;
    if (m_mode == Mode::Random)
        return std::min(left, 1 + qsizetype(m_random() % quint64(kMaxRandomBlock)));
    return m_maxBlock > 0 ? std::min(left, m_maxBlock) : left;
}
