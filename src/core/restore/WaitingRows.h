#pragma once

#include "ScheduleRows.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace advrestore {

// The rows of later groups read before their turn, in blocks of a fixed size that pass from group
// to group: however the groups come and go, the memory they take stays as it was at its highest,
// in pieces that fit the next use.
class WaitingRows
{
public:
    WaitingRows(std::size_t groups, qint64 capacity)
        : m_groups(groups), m_blocksLeft(static_cast<std::size_t>((capacity + BlockRows - 1) / BlockRows))
    {
    }

    // False when there is no room left: then the row waits elsewhere.
    bool add(std::size_t group, const ScheduleRow& row)
    {
        std::vector<Block*>& blocks = m_groups[group];
        if (blocks.empty() || blocks.back()->used == BlockRows) {
            Block* block = freeBlock();
            if (!block)
                return false;
            blocks.push_back(block);
        }
        Block& block = *blocks.back();
        block.rows[block.used++] = row;
        return true;
    }
    // Appends the rows of a group, in the order they came, and frees their room.
    void take(std::size_t group, std::vector<ScheduleRow>& rows)
    {
        for (Block* block : m_groups[group]) {
            rows.insert(rows.end(), block->rows.begin(),
                        block->rows.begin() + static_cast<std::ptrdiff_t>(block->used));
            block->used = 0;
            m_free.push_back(block);
        }
        m_groups[group] = {};
    }

private:
    static constexpr std::size_t BlockRows = 1024;
    struct Block
    {
        std::array<ScheduleRow, BlockRows> rows;
        std::size_t used = 0;
    };
    Block* freeBlock()
    {
        if (!m_free.empty()) {
            Block* block = m_free.back();
            m_free.pop_back();
            return block;
        }
        if (m_blocksLeft == 0)
            return nullptr;
        --m_blocksLeft;
        // Blocks come in large pieces that go back to the system as a whole when the rows are done.
        if (m_spare == 0) {
            m_pieces.push_back(std::unique_ptr<Block[]>(new Block[PieceBlocks]));
            m_spare = PieceBlocks;
        }
        return &m_pieces.back()[PieceBlocks - m_spare--];
    }

    static constexpr std::size_t PieceBlocks = 16;
    std::vector<std::vector<Block*>> m_groups;
    std::vector<std::unique_ptr<Block[]>> m_pieces;
    std::size_t m_spare = 0;
    std::vector<Block*> m_free;
    std::size_t m_blocksLeft;
};

} // namespace advrestore
