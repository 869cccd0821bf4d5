// A mesma listagem e leitura do piso, mais o DOM do pugixml de cada XML e um percurso que
// tira infNFe/@Id, ide/nNF, cada det/prod/vProd e total/ICMSTot/vNF. Imprime a soma de
// conferência do manifesto do mês, o que prova que tudo foi lido e analisado:
// por arquivo, FNV-1a 64 sobre  Id "\n" nNF "\n" (vProd "\n")* vNF "\n", somadas mod 2^64.
//
//     pugixml_dom [--memoria] [--minimo] <pasta> [arquivo...]
//     pugixml_dom --memchr <pasta>
//
// Padrão: parse_default. Com --minimo, parse_minimal (não decodifica entidades nem
// normaliza fins de linha; ainda monta o DOM inteiro). A análise é sempre no lugar.
// Com --memoria, a pasta inteira é lida antes, fora da conta, e só a análise é medida
// (segundos= e cpu= na saída); --memchr mede do mesmo jeito só um laço que visita cada '<'.
#include "leitura.hpp"

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t fnv_inicio = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_primo = 0x100000001B3ull;

void fnv(std::uint64_t& h, const char* texto) {
    for (const char* p = texto; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * fnv_primo;
    h = (h ^ static_cast<unsigned char>('\n')) * fnv_primo;
}

// "1234.56" em centavos; o corpus sempre escreve duas casas.
long long centavos(const char* texto) {
    long long inteiro = 0, frac = 0;
    int casas = 0;
    const char* p = texto;
    for (; *p >= '0' && *p <= '9'; ++p) inteiro = inteiro * 10 + (*p - '0');
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9' && casas < 2; ++p, ++casas) frac = frac * 10 + (*p - '0');
    for (; casas < 2; ++casas) frac *= 10;
    return inteiro * 100 + frac;
}

}  // namespace

// Arquivos da pasta (sem os avulsos) já na memória, e o relógio e a CPU só da volta medida.
struct Memoria {
    std::vector<std::string> arquivos;
    std::chrono::steady_clock::time_point inicio;
    std::clock_t cpu_inicio = 0;

    bool carregar(const char* pasta, conferix::bench::Leitor& leitor) {
        return conferix::bench::percorrer(pasta, {}, leitor, [&](const std::filesystem::path&, std::string_view c, bool) {
            arquivos.emplace_back(c);
        });
    }
    void comecar() {
        cpu_inicio = std::clock();
        inicio = std::chrono::steady_clock::now();
    }
    std::string tempos() const {
        const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        const double cpu = static_cast<double>(std::clock() - cpu_inicio) / CLOCKS_PER_SEC;
        return " segundos=" + std::to_string(segundos) + " cpu=" + std::to_string(cpu);
    }
};

int main(int argc, char** argv) {
    int primeiro = 1;
    unsigned opcoes = pugi::parse_default;
    bool memoria = false, memchr = false;
    for (; primeiro < argc && argv[primeiro][0] == '-'; ++primeiro) {
        if (std::strcmp(argv[primeiro], "--minimo") == 0) opcoes = pugi::parse_minimal;
        else if (std::strcmp(argv[primeiro], "--memoria") == 0) memoria = true;
        else if (std::strcmp(argv[primeiro], "--memchr") == 0) memchr = true;
        else break;
    }
    if (argc <= primeiro) {
        std::cerr << "uso: pugixml_dom [--memoria] [--minimo] <pasta> [arquivo...]\n"
                     "     pugixml_dom --memchr <pasta>\n";
        return 2;
    }
    std::vector<std::filesystem::path> avulsos(argv + primeiro + 1, argv + argc);
    conferix::bench::Leitor leitor;
    pugi::xml_document doc;
    unsigned long long arquivos = 0, bytes = 0, itens = 0, falhas = 0;
    std::uint64_t soma = 0;
    long long vnf_centavos = 0;

    const auto analisar = [&](const std::filesystem::path& caminho, char* dados, std::size_t tamanho) {
        auto r = doc.load_buffer_inplace(dados, tamanho, opcoes, pugi::encoding_utf8);
        if (!r) {
            if (++falhas <= 5) std::cerr << "falha: " << caminho.string() << ": " << r.description() << "\n";
            return;
        }
        pugi::xml_node nfe = doc.document_element();
        if (std::strcmp(nfe.name(), "nfeProc") == 0) nfe = nfe.child("NFe");
        pugi::xml_node inf = nfe.child("infNFe");
        if (!inf) {
            if (++falhas <= 5) std::cerr << "falha: " << caminho.string() << ": sem infNFe\n";
            return;
        }
        std::uint64_t h = fnv_inicio;
        fnv(h, inf.attribute("Id").value());
        fnv(h, inf.child("ide").child_value("nNF"));
        for (pugi::xml_node det = inf.child("det"); det; det = det.next_sibling("det")) {
            pugi::xml_node vprod = det.child("prod").child("vProd");
            if (!vprod) continue;
            fnv(h, vprod.child_value());
            ++itens;
        }
        const char* vnf = inf.child("total").child("ICMSTot").child_value("vNF");
        fnv(h, vnf);
        vnf_centavos += centavos(vnf);
        soma += h;
    };

    std::string tempos;
    if (memoria || memchr) {
        Memoria m;
        if (!m.carregar(argv[primeiro], leitor)) return 1;
        unsigned long long menores = 0;
        m.comecar();
        for (std::string& a : m.arquivos) {
            ++arquivos;
            bytes += a.size();
            if (memchr) {
                for (const char* p = a.data(), *fim = p + a.size();
                     (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(fim - p)))); ++p)
                    ++menores;
            } else {
                analisar(argv[primeiro], a.data(), a.size());
            }
        }
        tempos = m.tempos();
        if (memchr) {
            std::cout << "arquivos=" << arquivos << " bytes=" << bytes << " menores=" << menores << tempos << "\n";
            return 0;
        }
    } else {
        bool ok = conferix::bench::percorrer(argv[primeiro], avulsos, leitor,
                                             [&](const std::filesystem::path& caminho, std::string_view conteudo, bool avulso) {
            ++arquivos;
            bytes += conteudo.size();
            if (!avulso) analisar(caminho, leitor.dados(), conteudo.size());
        });
        if (!ok) return 1;
    }
    std::cout << "arquivos=" << arquivos << " bytes=" << bytes << " itens=" << itens
              << " vnf_centavos=" << vnf_centavos << " hash=" << conferix::bench::hex16(soma)
              << " falhas=" << falhas << tempos << "\n";
    return falhas == 0 ? 0 : 1;
}
