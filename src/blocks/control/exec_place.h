// Where a control block's own steps run: a block marked for the lower level only is served there, and
// the middle level merely mirrors it unless its controller runs on the middle level now.
#pragma once

namespace kolt {
class TFB;
}

namespace blocks {

// The block executes on this controller now: the controller runs on the middle level, or the block is
// not one of the lower level only.
bool BlockExecutesHere(kolt::TFB* fb);

}  // namespace blocks
