// Gera o mês sintético do benchmark numa pasta: xml/<chave>-procNFe.xml de cada NF-e, efd.txt e
// manifest.json (parâmetros, tamanhos e as somas de conferência que os programas de medição
// conferem). Não faz parte do conferix: é ferramenta do `make bench`.
//
//     gerar_mes --saida PASTA [--nfe N] [--semente S] [--itens K] [--sem-ibscbs]
//               [--entradas POR_MIL] [--recebidas POR_MIL] [--se-faltar]
//
// --recebidas põe na pasta também o XML de uma parte das compras escrituradas (as NF-e
// recebidas, por mil delas); sem a opção, o mês do benchmark.
//
// Só escreve numa pasta vazia ou num mês gerado antes por ele (manifest.json dele), e então
// apaga o mês anterior. Com --se-faltar, um mês completo com os mesmos parâmetros e o mesmo
// formato fica como está.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/gerador/mes.hpp"

namespace fs = std::filesystem;

namespace {

// Mude sempre que a saída mudar para os mesmos parâmetros: os meses guardados em cache com o
// formato anterior são gerados de novo.
constexpr int formato = 1;
constexpr std::string_view marca_gerador = "\"gerador\": \"gerar_mes\"";

constexpr std::string_view uso =
    "uso: gerar_mes --saida PASTA [--nfe N] [--semente S] [--itens K] [--sem-ibscbs] "
    "[--entradas POR_MIL] [--recebidas POR_MIL] [--se-faltar]\n";

struct Opcoes {
    fs::path saida;
    conferix::ParametrosMes parametros;
    bool se_faltar = false;
};

template <typename Inteiro>
bool ler_inteiro(std::string_view texto, Inteiro& valor) {
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return erro == std::errc{} && fim == texto.data() + texto.size();
}

std::optional<Opcoes> ler_opcoes(int argc, char** argv) {
    Opcoes o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view nome = argv[i];
        if (nome == "--sem-ibscbs") {
            o.parametros.sem_ibscbs = true;
            continue;
        }
        if (nome == "--se-faltar") {
            o.se_faltar = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view valor = argv[++i];
        bool ok = true;
        if (nome == "--saida") o.saida = fs::path(valor);
        else if (nome == "--nfe") ok = ler_inteiro(valor, o.parametros.nfe) && o.parametros.nfe > 0;
        else if (nome == "--semente") ok = ler_inteiro(valor, o.parametros.semente);
        else if (nome == "--itens") ok = ler_inteiro(valor, o.parametros.itens_por_nfe) && o.parametros.itens_por_nfe <= 990;
        else if (nome == "--entradas")
            ok = ler_inteiro(valor, o.parametros.entradas_por_mil) && o.parametros.entradas_por_mil <= 1000;
        else if (nome == "--recebidas")
            ok = ler_inteiro(valor, o.parametros.recebidas_por_mil) && o.parametros.recebidas_por_mil <= 1000;
        else ok = false;
        if (!ok) return std::nullopt;
    }
    if (o.saida.empty()) return std::nullopt;
    return o;
}

std::string ler_texto(const fs::path& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

std::string texto_segundos(double segundos) {
    char buffer[32];
    const auto fim = std::to_chars(buffer, buffer + sizeof buffer, segundos, std::chars_format::fixed, 1).ptr;
    return std::string(buffer, fim);
}

std::string parametros_json(const Opcoes& o) {
    const conferix::ParametrosMes& p = o.parametros;
    return "  \"formato\": " + std::to_string(formato) + ",\n  \"nfe\": " + std::to_string(p.nfe) +
           ",\n  \"semente\": " + std::to_string(p.semente) + ",\n  \"itens_por_nfe\": " +
           std::to_string(p.itens_por_nfe) + ",\n  \"sem_ibscbs\": " + (p.sem_ibscbs ? "true" : "false") +
           ",\n  \"entradas_por_mil\": " + std::to_string(p.entradas_por_mil) + ",\n" +
           // Só quando pedidas: o manifesto do mês do benchmark fica o de antes.
           (p.recebidas_por_mil ? "  \"recebidas_por_mil\": " + std::to_string(p.recebidas_por_mil) + ",\n"
                                : std::string{});
}

std::string hex16(std::uint64_t v) {
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 0xF];
    return s;
}

std::string manifesto(const Opcoes& o, bool completo, const conferix::SomasXml& x, const conferix::SomasEfd& e,
                      double segundos) {
    std::string s = "{\n  ";
    s += marca_gerador;
    s += ",\n  \"completo\": ";
    s += completo ? "true" : "false";
    s += ",\n" + parametros_json(o);
    if (!completo) {
        s.resize(s.size() - 2);  // a vírgula do último parâmetro
        return s + "\n}\n";
    }
    const std::uint64_t media = x.arquivos ? x.bytes / x.arquivos : 0;
    s += "  \"segundos\": " + texto_segundos(segundos) + ",\n";
    s += "  \"xml\": {\"arquivos\": " + std::to_string(x.arquivos) + ", \"bytes\": " + std::to_string(x.bytes) +
         ", \"itens\": " + std::to_string(x.itens) + ", \"itens_sem_ibscbs\": " + std::to_string(x.itens_sem_ibscbs) +
         ", \"vnf_centavos\": " + std::to_string(x.vnf_centavos) + ", \"hash\": \"" + hex16(x.hash) +
         "\", \"menor\": " + std::to_string(x.menor) + ", \"media\": " + std::to_string(media) +
         ", \"maior\": " + std::to_string(x.maior) + "},\n";
    s += "  \"efd\": {\"bytes\": " + std::to_string(e.bytes) + ", \"linhas\": " + std::to_string(e.linhas) +
         ", \"c100\": " + std::to_string(e.c100) + ", \"c190\": " + std::to_string(e.c190) +
         ", \"vl_doc_centavos\": " + std::to_string(e.vl_doc_centavos) + "}\n}\n";
    return s;
}

bool gravar(const fs::path& caminho, std::string_view bytes) {
    std::FILE* f = std::fopen(caminho.string().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Pasta pronta para um mês novo: criada, ou esvaziada do mês anterior deste gerador.
bool preparar_pasta(const fs::path& pasta, std::error_code& ec) {
    const fs::path manifest = pasta / "manifest.json";
    if (fs::exists(pasta, ec) && !fs::is_empty(pasta, ec)) {
        if (ler_texto(manifest).find(marca_gerador) == std::string::npos) {
            std::cerr << "erro: " << pasta.string()
                      << " não está vazia e não tem um manifest.json deste gerador; nada foi escrito\n";
            return false;
        }
        fs::remove_all(pasta / "xml", ec);
        if (!ec) fs::remove(pasta / "efd.txt", ec);
        if (!ec) fs::remove(manifest, ec);
    }
    if (!ec) fs::create_directories(pasta / "xml", ec);
    if (ec) std::cerr << "erro: preparando " << pasta.string() << ": " << ec.message() << "\n";
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Opcoes> opcoes = ler_opcoes(argc, argv);
    if (!opcoes) {
        std::cerr << uso;
        return 2;
    }
    const fs::path& pasta = opcoes->saida;
    const fs::path manifest = pasta / "manifest.json";
    if (opcoes->se_faltar) {
        const std::string atual = ler_texto(manifest);
        if (atual.starts_with("{\n  " + std::string(marca_gerador) + ",\n  \"completo\": true,\n" +
                              parametros_json(*opcoes))) {
            std::cout << "o mês já existe em " << pasta.string() << "\n";
            return 0;
        }
    }

    std::error_code ec;
    if (!preparar_pasta(pasta, ec)) return 1;
    if (!gravar(manifest, manifesto(*opcoes, false, {}, {}, 0))) {
        std::cerr << "erro: gravando " << manifest.string() << "\n";
        return 1;
    }

    const auto inicio = std::chrono::steady_clock::now();
    conferix::GeradorMes gerador(opcoes->parametros);
    conferix::NfeGerada nota;
    const fs::path pasta_xml = pasta / "xml";
    while (gerador.proxima(nota)) {
        const fs::path caminho = pasta_xml / nota.nome;
        if (!gravar(caminho, nota.xml)) {
            std::cerr << "erro: gravando " << caminho.string() << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    const std::string efd = gerador.efd();
    if (!gravar(pasta / "efd.txt", efd)) {
        std::cerr << "erro: gravando " << (pasta / "efd.txt").string() << "\n";
        return 1;
    }
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    const conferix::SomasXml& x = gerador.somas_xml();
    const conferix::SomasEfd& e = gerador.somas_efd();
    if (!gravar(manifest, manifesto(*opcoes, true, x, e, segundos))) {
        std::cerr << "erro: gravando " << manifest.string() << "\n";
        return 1;
    }
    std::cout << "xml: arquivos=" << x.arquivos << " bytes=" << x.bytes << " itens=" << x.itens
              << " vnf_centavos=" << x.vnf_centavos << " hash=" << hex16(x.hash) << "\n"
              << "efd: bytes=" << e.bytes << " linhas=" << e.linhas << " c100=" << e.c100 << " c190=" << e.c190
              << "\n"
              << "gerado em " << texto_segundos(segundos) << " s\n";
    return 0;
}
