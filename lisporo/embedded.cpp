// The tables compiled into the program (lisporo/data).
#include "lisporo/data/data.h"
#include "lisporo/g2p.h"

namespace lisporo {

G2PData embedded_data(bool british) {
  return G2PData{data::file(british ? "gb_gold.json" : "us_gold.json"),
                 data::file(british ? "gb_silver.json" : "us_silver.json"), data::file("weights.json"),
                 data::file("classes.txt"), data::file("tags.json")};
}

}  // namespace lisporo
