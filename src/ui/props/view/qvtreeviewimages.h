// The pictures of the block tree: data types 1-8, block 9, aggregate 10, controller 11, group 12, field
// group 13, value name 14. Drawn once, on first use (window thread).
#pragma once

#include <QIcon>

namespace props {

constexpr int kTreeImageCount = 15;
const QIcon& TreeImage(int index);

}  // namespace props
