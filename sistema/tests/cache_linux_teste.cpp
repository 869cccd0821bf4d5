// Leitura com parte dos arquivos fora do cache de páginas (só Linux, que deixa tirar páginas
// de um arquivo do cache).

#include "sistema/pasta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

// Os lotes leem sem esperar o disco, e uma leitura dessas para antes da primeira página
// ausente: o arquivo com só a primeira página no cache não pode sair truncado, nem os de
// tamanho múltiplo de página, nem os que vêm depois do cache frio. Duas pastas: uma quase
// toda no cache (os lotes seguem, e só o arquivo incompleto é relido) e uma com três quartos
// fora (a automática passa a abrir à frente).
TEST(PastaForaDoCache, NenhumaEstrategiaTruncaNemPerdeArquivo) {
    struct Caso {
        std::size_t tamanho;
        off_t despejar_desde;  // -1: fica no cache
    };
    std::vector<Caso> quase_tudo_no_cache(20, Caso{9000, -1});
    quase_tudo_no_cache[3] = {30000, 4096};
    quase_tudo_no_cache[7] = {8192, -1};
    quase_tudo_no_cache[11] = {0, -1};
    quase_tudo_no_cache[17] = {20000, 8192};
    const std::vector<std::vector<Caso>> pastas = {
        quase_tudo_no_cache,
        {{5000, 0}, {8192, 0}, {0, -1}, {30000, 0}, {30000, 0}, {12288, 0}, {7000, 0}, {200000, 8192}},
    };
    for (const EstrategiaLeitura estrategia : {EstrategiaLeitura::Automatica, EstrategiaLeitura::Lotes,
                                               EstrategiaLeitura::AFrente, EstrategiaLeitura::UmAUm}) {
        for (std::size_t p = 0; p < pastas.size(); ++p) {
            SCOPED_TRACE(::testing::Message() << "estratégia " << static_cast<int>(estrategia) << ", pasta " << p);
            const std::vector<Caso>& casos = pastas[p];
            const fs::path pasta = fs::path("cache_teste") / ("p" + std::to_string(p));
            fs::remove_all(pasta);
            fs::create_directories(pasta);
            std::vector<fs::path> nomes;
            std::vector<std::string> conteudos;
            for (std::size_t i = 0; i < casos.size(); ++i) {
                std::string bytes(casos[i].tamanho, '\0');
                for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + (k * 31 + i) % 26);
                nomes.push_back("c" + std::to_string(i));
                std::ofstream(pasta / nomes.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                conteudos.push_back(bytes);
                if (casos[i].despejar_desde < 0) continue;
                // Só página limpa sai do cache: primeiro para o disco.
                const int fd = ::open((pasta / nomes.back()).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ::fdatasync(fd);
                ::posix_fadvise(fd, casos[i].despejar_desde, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            LeitorPasta leitor(pasta, nomes, {.estrategia = estrategia});
            for (std::size_t i = 0; i < casos.size(); ++i) {
                SCOPED_TRACE(i);
                const auto lido = leitor.ler(i);
                ASSERT_TRUE(lido.has_value()) << lido.error().message();
                ASSERT_EQ(lido->size(), conteudos[i].size());
                EXPECT_TRUE(*lido == conteudos[i]);
            }
        }
    }
}

}  // namespace
}  // namespace conferix
