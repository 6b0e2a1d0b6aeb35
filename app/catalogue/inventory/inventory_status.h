#pragma once
// A product group's status and its colours: below zero somewhere (red),
// else critical (orange), else normal (neutral icon, green badge).

#include <QColor>

#include "core/status_colors.h"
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
        return StatusColors::error();
    case GroupStatus::Critical:
        return StatusColors::warning();
    case GroupStatus::Normal:
        break;
    }
    return StatusColors::blueGrey();
}

inline QColor statusBadgeColor(GroupStatus status)
{
    return status == GroupStatus::Normal ? StatusColors::success() : statusIconColor(status);
}
