// A troca da planilha quando outro programa (o Excel) segura o destino, e as mensagens dos
// códigos do Windows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sistema/arquivo.hpp"
#include "sistema/erro_sistema.hpp"
#include "sistema/tests/arquivo_preso.hpp"
#include "sistema/windows.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clears the folder first, so leftovers from an earlier run cannot decide a result. The two files
// differ in content, so a later read shows whether the swap took place.
fs::path preparar(const char* nome) {
    const fs::path pasta = fs::temp_directory_path() / nome;
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    std::ofstream(pasta / "destino.xlsx", std::ios::binary) << "velho";
    std::ofstream(pasta / "origem.xlsx", std::ios::binary) << "novo";
    return pasta;
}

std::string conteudo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TrocaComDestinoPreso, EsperaOOutroProgramaSoltar) {
    const fs::path pasta = preparar("preso_solta");
    ArquivoPreso preso(pasta / "destino.xlsx");
    ASSERT_TRUE(preso.preso());
    // This failed attempt must also leave origem.xlsx in place, because the second call below
    // moves the same file.
    EXPECT_EQ(colocar_no_lugar(pasta / "origem.xlsx", pasta / "destino.xlsx"), ErroArquivo::EmUsoPorOutroPrograma);

    // The clock starts before the thread does, so the 500 ms sleep falls entirely inside the
    // measured time.
    const auto inicio = std::chrono::steady_clock::now();
    // The lambda uses preso by reference. Since preso is declared earlier, the jthread is
    // destroyed, and so joined, before it on any exit.
    std::jthread soltar([&] {
        std::this_thread::sleep_for(500ms);
        preso.soltar();
    });
    const std::error_code codigo = colocar_no_lugar(pasta / "origem.xlsx", pasta / "destino.xlsx", 3000ms);
    const auto passou = std::chrono::steady_clock::now() - inicio;
    soltar.join();
    EXPECT_FALSE(codigo) << codigo.message();
    // At least 500 ms shows that the call waited for the release; under 3000 ms shows that it
    // returned before using up its whole wait.
    EXPECT_GE(passou, 500ms);
    EXPECT_LT(passou, 3000ms);
    EXPECT_EQ(conteudo(pasta / "destino.xlsx"), "novo");
    EXPECT_FALSE(fs::exists(pasta / "origem.xlsx"));
}

TEST(TrocaComDestinoPreso, DesisteNoFimDaEsperaSemTocarNosDois) {
    const fs::path pasta = preparar("preso_fica");
    ArquivoPreso preso(pasta / "destino.xlsx");
    ASSERT_TRUE(preso.preso());
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(colocar_no_lugar(pasta / "origem.xlsx", pasta / "destino.xlsx", 1000ms),
              ErroArquivo::EmUsoPorOutroPrograma);
    // Only a lower bound is checked: giving up before the full 1000 ms fails the test, while a
    // slow machine does not.
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1000ms);
    preso.soltar();
    // Both contents are compared because a swap abandoned halfway could have changed either file.
    EXPECT_EQ(conteudo(pasta / "destino.xlsx"), "velho");
    EXPECT_EQ(conteudo(pasta / "origem.xlsx"), "novo");
}

TEST(MensagemDoSistema, CodigosDoWindowsEmPortugues) {
    const struct {
        DWORD codigo;
        const char* texto;
    } casos[] = {
        {ERROR_FILE_NOT_FOUND, "arquivo ou pasta não encontrado"},
        {ERROR_PATH_NOT_FOUND, "arquivo ou pasta não encontrado"},
        {ERROR_ACCESS_DENIED, "permissão negada"},
        {ERROR_SHARING_VIOLATION, "o arquivo está aberto em outro programa"},
        {ERROR_LOCK_VIOLATION, "o arquivo está aberto em outro programa"},
        {ERROR_DISK_FULL, "disco cheio"},
        {ERROR_INVALID_DRIVE, "unidade não encontrada"},
        {ERROR_FILENAME_EXCED_RANGE, "nome ou caminho longo demais"},
    };
    for (const auto& c : casos) {
        // All cases share one EXPECT line, so the trace tells which code failed.
        SCOPED_TRACE(c.codigo);
        EXPECT_EQ(mensagem_do_sistema(std::error_code(static_cast<int>(c.codigo), std::system_category())), c.texto);
    }
    // This code belongs to the generic category, unlike the table's system_category values, so the
    // translation has to cover both.
    EXPECT_EQ(mensagem_do_sistema(std::make_error_code(std::errc::is_a_directory)), "é uma pasta");
}

}  // namespace
}  // namespace conferix
