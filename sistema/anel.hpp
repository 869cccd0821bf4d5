#pragma once
// Uso interno do sistema/: lotes de leitura pelo io_uring (anel_uring.cpp, com a liburing;
// anel_ausente.cpp onde não há).
//
// Abrir, ler e fechar cada arquivo numa cadeia, o lote inteiro numa só chamada ao sistema
// (cada chamada custa microssegundos, e são três por arquivo). Só serve ao cache quente: abrir
// exige o caminho no cache de nomes (RESOLVE_CACHED) e ler não espera o disco (RWF_NOWAIT). O
// que faltar volta EAGAIN em vez de ir para as threads de trabalho do kernel, e quem chamou
// segue pelo caminho comum.

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace conferix {

class NomesPasta;

class AnelLeitura {
public:
    // Oito arquivos por chamada já diluem o custo dela; mais vagas só seguram mais memória.
    static constexpr unsigned por_lote = 8;
    // Arquivo que enche o buffer pode ser maior: vai pelo caminho comum. Quase toda NF-e cabe em
    // 32 KiB; cada vaga acaba segurando o maior arquivo que passou por ela, e o anel é de cada
    // thread: com 16 vagas de 128 KiB, uma máquina de 15 núcleos segurava 20 MB só nisso.
    static constexpr std::size_t capacidade = 32 * 1024;

    struct Lido {
        int abrir = 0;  // 0 ou -errno
        int ler = 0;    // bytes lidos ou -errno
    };

    // nullptr quando o sistema não oferece o io_uring (kernel antigo, filtro seccomp...).
    static std::unique_ptr<AnelLeitura> criar();
    ~AnelLeitura();

    // Lê os arquivos de `nomes` a partir de `primeiro` (até por_lote), relativos à pasta
    // aberta em `pasta`, e espera todos. false: o próprio anel falhou e não deve mais ser usado.
    bool ler_lote(int pasta, const NomesPasta& nomes, std::size_t primeiro, unsigned quantos);

    const Lido& lido(unsigned j) const { return lidos_[j]; }

    // Fora do cache (o abrir ou o ler voltou EAGAIN).
    bool fora_do_cache(unsigned j) const { return lidos_[j].abrir == -EAGAIN || lidos_[j].ler == -EAGAIN; }

    // O arquivo j inteiro, quando o lote o trouxe inteiro; vale até o próximo lote. Sem
    // esperar o disco, a leitura para antes da primeira página fora do cache, e páginas
    // começam em múltiplos de 4096: parar fora de um múltiplo, antes de encher o buffer, só
    // pode ser o fim. O resto (raro) fica para o caminho comum, que confirma.
    bool inteiro(unsigned j) const {
        const Lido& l = lidos_[j];
        return l.abrir == 0 && l.ler >= 0 && static_cast<std::size_t>(l.ler) < capacidade && l.ler % 4096 != 0;
    }
    std::string_view conteudo(unsigned j) const {
        return {buffers_.get() + j * capacidade, static_cast<std::size_t>(lidos_[j].ler)};
    }

private:
    AnelLeitura();
    struct Estado;
    // Os buffers vêm antes do estado: destruídos por último, depois de io_uring_queue_exit,
    // e nunca enquanto uma leitura em voo ainda pode escrever neles.
    std::unique_ptr<char[]> buffers_;
    std::unique_ptr<Estado> estado_;
    std::array<Lido, por_lote> lidos_{};
    std::array<std::filesystem::path::string_type, por_lote> nomes_;  // os do lote em voo
};

}  // namespace conferix
