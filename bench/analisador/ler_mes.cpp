// Só a análise das NF-e, com os arquivos já na memória: lê a pasta inteira primeiro, fora da
// conta, e depois passa o ler_nfe por cada arquivo, medindo só essa volta (relógio e CPU).
// É o caso "análise na memória" do make bench, ao lado do pugixml e de um laço de memchr.
//
//     ler_mes <pasta> [rodadas]
//
// Imprime uma linha:  arquivos=N bytes=B nfe=N itens=I falhas=F segundos=S cpu=C
// Com mais de uma rodada, a volta se repete e saem os tempos da mais rápida: numa máquina
// disputada, a melhor de várias voltas no mesmo processo varia menos que processos avulsos.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "nfe/ler_nfe.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int rodadas = 1;
    if (argc == 3) rodadas = std::atoi(argv[2]);
    if ((argc != 2 && argc != 3) || rodadas < 1) {
        std::cerr << "uso: ler_mes <pasta> [rodadas]\n";
        return 2;
    }
    std::vector<std::string> arquivos;
    unsigned long long bytes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(argv[1], ec), fim; !ec && it != fim; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream f(it->path(), std::ios::binary);
        std::string conteudo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f && !f.eof()) {
            std::cerr << "erro: lendo " << it->path().string() << "\n";
            return 1;
        }
        bytes += conteudo.size();
        arquivos.push_back(std::move(conteudo));
    }
    if (ec) {
        std::cerr << "erro: listando " << argv[1] << ": " << ec.message() << "\n";
        return 1;
    }

    unsigned long long nfe = 0, itens = 0, falhas = 0;
    double segundos = 0, cpu = 0;
    for (int rodada = 0; rodada < rodadas; ++rodada) {
        nfe = itens = falhas = 0;
        const std::clock_t cpu_inicio = std::clock();
        const auto inicio = std::chrono::steady_clock::now();
        for (const std::string& conteudo : arquivos) {
            const auto lida = conferix::ler_nfe(conteudo);
            if (!lida) {
                ++falhas;
                continue;
            }
            ++nfe;
            itens += lida->itens.size();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        const double c = static_cast<double>(std::clock() - cpu_inicio) / CLOCKS_PER_SEC;
        if (rodada == 0 || s < segundos) {
            segundos = s;
            cpu = c;
        }
    }
    std::cout << "arquivos=" << arquivos.size() << " bytes=" << bytes << " nfe=" << nfe << " itens=" << itens
              << " falhas=" << falhas << " segundos=" << segundos << " cpu=" << cpu << "\n";
    return falhas == 0 ? 0 : 1;
}
