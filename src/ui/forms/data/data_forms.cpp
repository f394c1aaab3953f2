/*
 * Registers the detail-form factories of the three vector blocks and the SQL writer under their
 * catalogue category and subtype.
 */
#include "ui/forms/data/data_forms.h"

#include "blocks/data/sql_writer_block.h"
#include "blocks/data/universal_vectors.h"
#include "kolt/block/fbtypes.h"
#include "ui/forms/data/sql_form.h"
#include "ui/forms/data/vect_form.h"
#include "ui/forms/detail_registry.h"

namespace forms {

bool RegisterDataForms() {
  bool all = true;
  for (uint16_t sub : {blocks::kUniVectorSub, blocks::kRefVectorSub, blocks::kVSetSub})
    all = RegisterDetailForm(kolt::catVector, sub, 0,
                             [](pel::UiServices& ui) { return new TUniVectForm(ui); }) &&
          all;
  all = RegisterDetailForm(kolt::catMiddleLevel, blocks::kSQLWriterSub, 0,
                           [](pel::UiServices& ui) { return new TSQLUpdateForm(ui); }) &&
        all;
  return all;
}

}  // namespace forms
