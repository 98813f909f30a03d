// BlockSplitter: cuts a byte stream into the blocks that are written to the line one at a time. Random
// blocks make the reader see records torn at any point, as a real serial line delivers them.
#pragma once

#include <QtGlobal>
#include <random>

class BlockSplitter
{
public:
    enum class Mode { None, Random };
    // The largest random block.
    static constexpr qsizetype kMaxRandomBlock = 4096;

    // maxBlock bounds the blocks in Mode::None (e.g. to pace the line in small steps); 0 means no bound.
    BlockSplitter(Mode mode, quint64 seed, qsizetype maxBlock = 0);

    // The size of the next block when left bytes remain to be written (left > 0): between 1 and left.
    qsizetype nextBlock(qsizetype left);

private:
    Mode m_mode;
    qsizetype m_maxBlock;
    std::mt19937_64 m_random;
};
