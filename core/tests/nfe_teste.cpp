#include "core/nfe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

TEST(Identificacao, DataEmissaoSoCortaEmFronteiraDeCaractere) {
    struct Caso {
        std::string dh_emi;
        std::string data;
    };
    const std::vector<Caso> casos = {
        {"2026-09-15T10:00:00-03:00", "2026-09-15"},
        {"2026-09-15", "2026-09-15"},          // exatamente 10 bytes: inteiro
        {"15/09/2026 10:00", "15/09/2026"},
        {"2026-09", "2026-09"},
        {"2026-09-1é", "2026-09-1é"},          // byte 10 continua o "é": não corta
        {"2026-09-15é", "2026-09-15"},          // byte 10 começa o "é"
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.dh_emi);
        Identificacao ide;
        ide.dh_emi = c.dh_emi;
        EXPECT_EQ(ide.data_emissao(), c.data);
    }
}

}  // namespace
}  // namespace conferix
