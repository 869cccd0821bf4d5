// Executa um alvo sobre arquivos e pastas dados na linha de comando: é como o CTest repete as
// sementes e as regressões de cada alvo numa compilação comum. (Na compilação de fuzzing, o
// main é o do libFuzzer, que também aceita arquivos soltos para repetir.)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/alvo.hpp"

namespace fs = std::filesystem;

namespace {

bool rodar_arquivo(const fs::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) {
        std::fprintf(stderr, "não foi possível abrir %s\n", caminho.string().c_str());
        return false;
    }
    std::string bytes(std::istreambuf_iterator<char>(arquivo), {});
    conferix::fuzz::conferix_alvo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <arquivo ou pasta>...\n", argv[0]);
        return 2;
    }
    std::size_t executados = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path caminho(argv[i]);
        std::error_code erro;
        if (!fs::is_directory(caminho, erro)) {
            ok &= rodar_arquivo(caminho);
            ++executados;
            continue;
        }
        // Numa pasta, em ordem de nome; ocultos (.gitkeep, o .state do AFL++) ficam de fora.
        std::vector<fs::path> arquivos;
        for (auto it = fs::recursive_directory_iterator(caminho); it != fs::recursive_directory_iterator(); ++it) {
            const bool oculto = it->path().filename().string().starts_with('.');
            if (oculto && it->is_directory()) it.disable_recursion_pending();
            if (!oculto && it->is_regular_file()) arquivos.push_back(it->path());
        }
        std::sort(arquivos.begin(), arquivos.end());
        for (const auto& a : arquivos) {
            ok &= rodar_arquivo(a);
            ++executados;
        }
    }
    if (argc > 2 || fs::is_directory(argv[1])) std::printf("%zu entradas executadas\n", executados);
    return ok ? 0 : 1;
}
