#pragma once
// The chosen rows of one of the wizard's check-box tables: a flag per row and their count.
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace velmor {

class RowChoice {
public:
    // All rows unchosen.
    void reset(qsizetype rows)
    {
        flags_.assign(size_t(std::max<qsizetype>(rows, 0)), 0);
        count_ = 0;
    }
    // Takes the flags; answers whether anything changed.
    bool assign(std::vector<char> flags)
    {
        if (flags == flags_)
            return false;
        flags_ = std::move(flags);
        count_ = std::count(flags_.begin(), flags_.end(), char(1));
        return true;
    }
    const std::vector<char>& flags() const { return flags_; }
    qsizetype size() const { return qsizetype(flags_.size()); }
    qsizetype count() const { return count_; }
    bool contains(int row) const { return row >= 0 && size_t(row) < flags_.size() && flags_[size_t(row)]; }
    // The chosen rows, ascending.
    QList<int> rows() const
    {
        QList<int> rows;
        rows.reserve(count_);
        for (size_t i = 0; i < flags_.size(); ++i)
            if (flags_[i])
                rows << int(i);
        return rows;
    }
    // The flags with one row toggled, or with only that row chosen.
    std::vector<char> toggled(int row) const
    {
        std::vector<char> next = flags_;
        next[size_t(row)] = !next[size_t(row)];
        return next;
    }
    std::vector<char> only(int row) const
    {
        std::vector<char> next(flags_.size(), 0);
        if (row >= 0 && size_t(row) < next.size())
            next[size_t(row)] = 1;
        return next;
    }

private:
    std::vector<char> flags_;
    qsizetype count_ = 0;
};

} // namespace velmor
