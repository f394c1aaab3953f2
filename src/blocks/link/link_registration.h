// Registration of the lower-to-middle link family: the link block, the master/slave helpers of
// lower-level controller pairs and the real-valued input/output points. RegisterPortBlocks calls
// RegisterLinkBlocks, and RegisterPortCatalogue calls RegisterLinkCatalogue, so every program that
// registers the ports has these too.
#pragma once

namespace blocks {

// The run-time types: link 12.1, IP parity 14.23, 7188/8000 detector 14.24, settings link 14.25,
// indicators 14.26, real input point 9.5, real output point 9.6.
void RegisterLinkBlocks();
// Their entries in the designer's catalogue.
void RegisterLinkCatalogue();

}  // namespace blocks
