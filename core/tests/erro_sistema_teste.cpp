#include "core/erro_sistema.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <future>
#include <system_error>

namespace conferix {
namespace {

// Os erros que um usuário encontra saem em português, na mesma forma em toda plataforma.
TEST(ErroSistema, ErrnoEmPortugues) {
    const struct {
        int codigo;
        const char* texto;
    } casos[] = {
        {ENOENT, "arquivo ou pasta não encontrado"},
        {EISDIR, "é uma pasta"},
        {ENOTDIR, "não é uma pasta"},
        {EACCES, "permissão negada"},
        {EPERM, "permissão negada"},
        {ENOSPC, "disco cheio"},
        {EMFILE, "arquivos abertos demais neste programa"},
        {EPIPE, "a saída foi fechada por quem a lia"},
        {ENAMETOOLONG, "nome ou caminho longo demais"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        EXPECT_EQ(texto_do_erro(std::error_code(c.codigo, std::generic_category())), c.texto);
        EXPECT_EQ(texto_do_errno(c.codigo), c.texto);
    }
}

// Fora da tabela, o texto do próprio sistema; de outra categoria, o da categoria.
TEST(ErroSistema, ForaDaTabelaFicaOTextoDoSistema) {
    EXPECT_FALSE(texto_do_errno(0).has_value());
    const std::error_code desconhecido(EDOM, std::generic_category());
    EXPECT_EQ(texto_do_erro(desconhecido), desconhecido.message());
    const std::error_code outro = std::make_error_code(std::future_errc::no_state);
    EXPECT_EQ(texto_do_erro(outro), outro.message());
}

}  // namespace
}  // namespace conferix
