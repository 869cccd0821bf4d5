/*
 * Works out what to audit from a loose list of paths and runs the audit. The paths are first
 * sorted into NF-e sources, EFDs and the rest; the run then needs exactly one source, one EFD and
 * nothing else, and may take the EFD from inside a lone folder. competencia_de_efd is both the
 * test that recognises an EFD and the origin of the month in the report's name. A refused
 * combination ends in one message with what was received and what is wrong.
 */
#include "cli/arrastados.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/auditoria.hpp"
#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"

namespace conferix {
namespace {

namespace fs = std::filesystem;

// A extensão do nome, em qualquer caixa (ASCII).
bool termina_em(std::string_view nome, std::string_view extensao) {
    // Asks for at least one character before the dot, so "a.txt" passes and ".txt" does not; it
    // also keeps the subtractions below from wrapping. The extension must be given in lower case
    // and without the dot, since only the name is folded.
    if (nome.size() <= extensao.size() + 1) return false;
    const std::string_view fim = nome.substr(nome.size() - extensao.size());
    if (nome[nome.size() - extensao.size() - 1] != '.') return false;
    return std::ranges::equal(fim, extensao, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

bool e_pasta(const std::string& caminho) { return conferix::e_pasta(caminho_de(caminho)); }

// A única EFD de primeiro nível de uma pasta, quando há exatamente uma.
std::optional<std::string> efd_dentro(const std::string& pasta) {
    // With the error code, a folder that cannot be opened yields no EFD instead of an exception.
    std::error_code ec;
    std::optional<std::string> achada;
    for (fs::directory_iterator it(caminho_de(pasta), ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = texto_de(it->path().filename());
        if (!termina_em(nome, "txt")) continue;
        const std::string caminho = texto_de(caminho_de(pasta) / it->path().filename());
        if (!competencia_de_efd(caminho)) continue;
        // A second EFD makes the choice ambiguous, so none is returned and the caller asks for the
        // EFD instead of picking one.
        if (achada) return std::nullopt;
        achada = caminho;
    }
    return achada;
}

std::string lista(const std::vector<std::string>& caminhos) {
    std::string s;
    for (const std::string& c : caminhos) s += (s.empty() ? "" : ", ") + exibir(c);
    return s;
}

}  // namespace

std::optional<std::string> competencia_de_efd(const std::string& caminho) {
    auto arquivo = ArquivoAberto::abrir(caminho_de(caminho));
    if (!arquivo) return std::nullopt;
    char dados[512];
    // The first 512 bytes are enough, as the dates sit near the start of the first line.
    const auto lidos = arquivo->ler(0, dados, sizeof dados);
    if (!lidos) return std::nullopt;
    std::string_view linha(dados, *lidos);
    // A UTF-8 mark left in place would make the first field non-empty and the line would be
    // refused below.
    if (linha.starts_with("\xEF\xBB\xBF")) linha.remove_prefix(3);
    linha = linha.substr(0, linha.find_first_of("\r\n"));
    // |0000|COD_VER|COD_FIN|DT_INI|DT_FIN|...: na EFD Contribuições as datas vêm depois.
    std::vector<std::string_view> campos;
    for (std::size_t inicio = 0;;) {
        const std::size_t barra = linha.find('|', inicio);
        // For the last field barra is npos and substr clamps the length to the end of the line.
        // The leading bar makes campos[0] empty.
        campos.push_back(linha.substr(inicio, barra - inicio));
        if (barra == std::string_view::npos) break;
        inicio = barra + 1;
    }
    auto data = [](std::string_view d) { return d.size() == 8 && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; }); };
    // Seven fields mean that a bar closes the end date, so a line cut right after it is not
    // accepted.
    if (campos.size() < 7 || !campos[0].empty() || campos[1] != "0000" || !data(campos[4]) || !data(campos[5])) {
        return std::nullopt;
    }
    const std::string_view fim = campos[5];  // DDMMAAAA
    // For "|0000|020|0|01092026|30092026|..." campos[5] is "30092026", which gives "2026-09".
    return std::string(fim.substr(4, 4)) + "-" + std::string(fim.substr(2, 2));
}

std::optional<Arrastados> classificar_arrastados(std::span<const std::string> argumentos) {
    Arrastados a;
    for (const std::string& arg : argumentos) {
        std::error_code ec;
        const auto tipo = tipo_no_caminho(caminho_de(arg), ec);
        // One path that is missing or cannot be queried voids the whole classification instead of
        // going to outros.
        if (ec || tipo == fs::file_type::not_found) return std::nullopt;
        // Folders and .zip files are accepted without looking inside, while a .txt must also open
        // like an EFD, or it goes to outros.
        if (tipo == fs::file_type::directory || termina_em(arg, "zip")) a.notas.push_back(arg);
        else if (termina_em(arg, "txt") && competencia_de_efd(arg)) a.efds.push_back(arg);
        else a.outros.push_back(arg);
    }
    return a;
}

StatusSaida rodar_arrastados(Arrastados a) {
    // Only a folder is searched for the EFD, not a .zip, and only when no EFD was given.
    if (a.notas.size() == 1 && a.efds.empty() && e_pasta(a.notas.front())) {
        if (auto efd = efd_dentro(a.notas.front())) a.efds.push_back(std::move(*efd));
    }
    if (a.notas.size() != 1 || a.efds.size() != 1 || !a.outros.empty()) {
        std::string m = "não deu para saber o que conferir com o que foi recebido:\n";
        m += "  NF-e (pasta ou .zip): " + (a.notas.empty() ? std::string("nenhuma") : lista(a.notas)) + "\n";
        m += "  EFD ICMS/IPI (.txt):  " + (a.efds.empty() ? std::string("nenhuma") : lista(a.efds)) + "\n";
        if (!a.outros.empty()) m += "  não reconhecidos:     " + lista(a.outros) + "\n";
        // Problems are collected before printing, so the user sees all of them in one run.
        std::vector<std::string> problemas;
        if (a.notas.empty()) problemas.emplace_back("falta a pasta (ou o .zip) com os XML das NF-e");
        else if (a.notas.size() > 1) problemas.emplace_back("há mais de uma pasta de NF-e");
        if (a.efds.empty()) problemas.emplace_back("falta o .txt da EFD ICMS/IPI do mês");
        else if (a.efds.size() > 1) problemas.emplace_back("há mais de uma EFD");
        if (!a.outros.empty()) problemas.emplace_back("há arquivos que não são pasta de NF-e nem EFD");
        for (const std::string& p : problemas) m += p + "\n";
        m += "Use juntas uma pasta (ou .zip) de NF-e e a EFD do mês.";
        imprimir_erro(Erro(std::move(m)));
        return StatusSaida::Erro;
    }
    const std::string& notas = a.notas.front();
    const std::string& efd = a.efds.front();
    // The EFD is read again here, so the fallback text covers a read that fails this time. A
    // September 2026 EFD gives "conferência 2026-09.xlsx".
    const std::string nome = "conferência " + competencia_de_efd(efd).value_or("sem competência") + ".xlsx";
    const std::string saida = nome_livre(texto_de(caminho_de(efd).parent_path() / caminho_de(nome)));
    escrever_saida("NF-e: " + exibir(notas) + "\nEFD:  " + exibir(efd) + "\n\n");
    auto status = auditar(notas, efd, saida);
    if (!status) {
        imprimir_erro(status.error());
        return StatusSaida::Erro;
    }
    // Reached with whatever status auditar returned; only an error from it skips opening the
    // report.
    if (console_proprio()) abrir_no_programa_associado(saida);
    return *status;
}

}  // namespace conferix
