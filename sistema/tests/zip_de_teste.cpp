/*
 * Builds .zip archives through minizip and then, where a member asks for another method number,
 * patches the finished bytes. Each member is opened, written and closed in turn; declared values
 * that minizip would otherwise compute itself force raw writing, for which the data is compressed
 * here if need be. The archive is read back only after it is closed, so the returned bytes match
 * what is on disk.
 */
#include "sistema/tests/zip_de_teste.hpp"

#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>

namespace conferix::teste {

std::string deflate_cru(const std::string& dados) {
    z_stream z{};
    // Negative window bits make zlib emit bare deflate, without its header and trailer.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The bound is large enough for one Z_FINISH call to consume the whole input.
    std::string saida(deflateBound(&z, dados.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    const int r = deflate(&z, Z_FINISH);
    saida.resize(z.total_out);
    deflateEnd(&z);
    // Checked after deflateEnd, so the zlib state is released even when this throws.
    if (r != Z_STREAM_END) throw std::runtime_error("deflate");
    return saida;
}

std::string gravar_zip(const std::filesystem::path& caminho, const std::vector<MembroDeTeste>& membros) {
    zipFile zip = zipOpen64(caminho.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("zipOpen64 " + caminho.string());
    for (const MembroDeTeste& m : membros) {
        // With compressed input, the CRC and size of the original content can't be worked out from
        // `dados`.
        if (m.bruto && (!m.crc || !m.descomprimido)) throw std::invalid_argument("membro cru sem CRC e tamanho: " + m.nome);
        const bool bruto = m.bruto || m.crc || m.descomprimido || m.metodo >= 0;
        // Outro método só é aceito pelo minizip na gravação crua e guardada; o número entra
        // depois, nos cabeçalhos.
        const int metodo = m.metodo >= 0 || m.guardado ? 0 : Z_DEFLATED;
        // Bit 11 marks a UTF-8 name and bit 0 encryption; only the mark is set, the data stays
        // unencrypted.
        const uLong flags = (m.utf8 ? 1u << 11 : 0u) | (m.cifrado ? 1u : 0u);
        zip_fileinfo info{};
        if (zipOpenNewFileInZip4_64(zip, m.nome.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, metodo,
                                    Z_DEFAULT_COMPRESSION, bruto ? 1 : 0, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY, nullptr,
                                    0, 0, flags, 0) != ZIP_OK)
            throw std::runtime_error("zipOpenNewFileInZip4_64 " + m.nome);
        std::string gravados = m.dados;
        // Raw mode stores bytes untouched, so plain data with a false CRC or size must be deflated
        // first.
        if (bruto && !m.bruto && metodo == Z_DEFLATED) gravados = deflate_cru(m.dados);
        if (!gravados.empty() &&
            zipWriteInFileInZip(zip, gravados.data(), static_cast<unsigned>(gravados.size())) != ZIP_OK)
            throw std::runtime_error("zipWriteInFileInZip " + m.nome);
        int fim;
        if (bruto) {
            const auto crc = m.crc.value_or(static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(m.dados.data()), static_cast<uInt>(m.dados.size()))));
            fim = zipCloseFileInZipRaw64(zip, m.descomprimido.value_or(m.dados.size()), crc);
        } else {
            fim = zipCloseFileInZip(zip);
        }
        if (fim != ZIP_OK) throw std::runtime_error("zipCloseFileInZip " + m.nome);
    }
    if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose");
    std::string bytes;
    {
        // The block closes the reader before the same path may be truncated and rewritten below.
        std::ifstream in(caminho, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool trocado = false;
    for (const MembroDeTeste& m : membros) {
        if (m.metodo < 0) continue;
        // O campo do método no cabeçalho local (a 8 bytes do início, nome a 30) e na entrada do
        // diretório central (a 10, nome a 46).
        for (const auto& [assinatura, campo, nome] : {std::tuple{"PK\x03\x04", 8, 30}, std::tuple{"PK\x01\x02", 10, 46}}) {
            for (std::size_t p = bytes.find(assinatura); p != std::string::npos; p = bytes.find(assinatura, p + 1)) {
                if (bytes.compare(p + nome, m.nome.size(), m.nome) != 0) continue;
                // Little-endian, low byte first: method 12 becomes 0C 00.
                bytes[p + campo] = static_cast<char>(m.metodo & 0xFF);
                bytes[p + campo + 1] = static_cast<char>(m.metodo >> 8);
                trocado = true;
            }
        }
    }
    if (trocado) std::ofstream(caminho, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

}  // namespace conferix::teste
