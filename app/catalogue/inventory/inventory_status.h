#pragma once
// A product group's status and its colours: below zero somewhere (red),
// else critical (orange), else normal (neutral icon, green badge).

#include <QColor>

#include "inventory_rows.h"

enum class GroupStatus { Negative, Critical, Normal };

inline GroupStatus groupStatus(const ProductGroup& group)
{
    if (group.hasNegative) return GroupStatus::Negative;
    if (group.critical) return GroupStatus::Critical;
    return GroupStatus::Normal;
}

inline QColor statusIconColor(GroupStatus status)
{
    switch (status) {
    case GroupStatus::Negative:
        return QColor(0xF4, 0x43, 0x36);
    case GroupStatus::Critical:
        return QColor(0xFF, 0x98, 0x00);
    case GroupStatus::Normal:
        break;
    }
    return QColor(0x60, 0x7D, 0x8B); // blue-grey
}

inline QColor statusBadgeColor(GroupStatus status)
{
    return status == GroupStatus::Normal ? QColor(0x4C, 0xAF, 0x50) : statusIconColor(status);
}
