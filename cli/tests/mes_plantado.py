#!/usr/bin/env python3
"""O mês plantado: um mês de algumas centenas de NF-e do gerador do benchmark (gerar_mes), com
um defeito de cada regra de situação, duplicidade e numeração plantado à mão, conciliado pelo
conferix de verdade. Cada defeito plantado precisa ser achado, e nada mais.

    mes_plantado.py --programa CONFERIX --gerador GERAR_MES --trabalho PASTA [--nfe N]

O que se planta, sempre em NF-e próprias da série 1, longe das pontas da numeração:
  - B-SIT-001: o evento de cancelamento registrado (110111, cStat 135) de uma nota que segue
    escriturada com COD_SIT 00;
  - B-SIT-002: o C100 de uma nota autorizada passa a COD_SIT 02 (só a identificação, sem C190);
  - B-SIT-003: o protocolo de uma nota escriturada 00 passa a cStat 110 (uso denegado);
  - B-DUP-001: o C100 (com os C190) de uma nota escriturado duas vezes;
  - B-SEQ-001: uma nota some da pasta e da EFD (uma lacuna de um número);
  - e, sem achado: outra nota some da pasta e da EFD, com a inutilização concedida do número
    (procInutNFe, cStat 102) dentro de um .zip na pasta.
E os de valores, em outras notas próprias:
  - B-ICMS-001: VL_ICMS do C100 R$ 10,00 acima;
  - B-C190-002: os valores dos C190 de uma nota 1,1 % acima; e o CFOP dos itens de outra nota
    trocado (5 por 6 no primeiro dígito, ou o contrário) no XML, com o C190 como estava;
  - B-PART-001: o COD_PART de um C100 passa a outro participante do 0150 (de outro CNPJ), e o de
    outro C100 a um código sem 0150;
  - B-DATA-001: DT_DOC de um C100 um dia depois da emissão.
E em notas recebidas: o gerador escritura compras de fornecedores, e uma parte delas tem o XML
na pasta (--recebidas); em três dessas, o C100 de terceiros muda:
  - B-ICMS-001: VL_ICMS R$ 10,00 acima do vICMS da nota (crédito acima do destacado);
  - B-DATA-001: DT_E_S um dia antes de DT_DOC (entrada antes da emissão);
  - B-PART-001: o COD_PART passa a outro participante do 0150, que não é o emitente.
As contagens da EFD (C990, 9900, 9999) são refeitas depois das edições.
"""
import argparse
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

CODIFICACAO = "cp1252"


def falhar(mensagem):
    print("FALHOU: " + mensagem)
    sys.exit(1)


def gerar(gerador, pasta, nfe):
    if pasta.exists():
        shutil.rmtree(pasta)
    subprocess.run([str(gerador), "--saida", str(pasta), "--nfe", str(nfe), "--semente", "23", "--recebidas", "500"],
                   check=True, stdout=subprocess.DEVNULL)


def conciliar(programa, pasta):
    r = subprocess.run([str(programa), "conciliar", "--xmls", str(pasta / "xml"), "--efd", str(pasta / "efd.txt")],
                       capture_output=True, text=True, encoding="utf-8")
    return r.returncode, r.stdout, r.stderr


def achados(saida):
    """(regra, chave, mensagem) de cada achado impresso."""
    linhas = saida.splitlines()
    lista = []
    for i, linha in enumerate(linhas):
        m = re.match(r"  \[[A-Z ]+\] (\S+)  (.*)$", linha)
        if m:
            chave = re.match(r"\s+chave (\d{44})$", linhas[i + 1]).group(1)
            lista.append((m.group(1), chave, m.group(2)))
    return lista


def ler_efd(caminho):
    return caminho.read_bytes().decode(CODIFICACAO).split("\r\n")[:-1]


def gravar_efd(caminho, linhas):
    """Refaz C990, os 9900 e o 9999 com as contagens das linhas editadas."""
    reg = lambda l: l.split("|")[1]
    contagem = {}
    for linha in linhas:
        contagem[reg(linha)] = contagem.get(reg(linha), 0) + 1
    novas = []
    for linha in linhas:
        campos = linha.split("|")
        if campos[1] == "C990":
            campos[2] = str(sum(n for r, n in contagem.items() if r.startswith("C")))
        elif campos[1] == "9900":
            campos[3] = str(contagem.get(campos[2], 0))
        elif campos[1] == "9999":
            campos[2] = str(len(linhas))
        novas.append("|".join(campos))
    caminho.write_bytes(("\r\n".join(novas) + "\r\n").encode(CODIFICACAO))


def lancamentos(linhas):
    """Cada C100 próprio da série 1: número -> (índice da linha, quantas linhas com os filhos, chave)."""
    proprios = {}
    for i, linha in enumerate(linhas):
        campos = linha.split("|")
        if campos[1] != "C100" or campos[3] != "0" or campos[7] != "1":
            continue
        fim = i + 1
        while linhas[fim].split("|")[1] in ("C170", "C190"):
            fim += 1
        proprios[int(campos[8])] = (i, fim - i, campos[9])
    return proprios


def somar_centavos(texto, centavos):
    inteiro, _, fracao = texto.partition(",")
    total = int(inteiro) * 100 + int(fracao.ljust(2, "0")[:2]) + centavos
    return f"{total // 100},{total % 100:02d}"


def vezes(texto, fator):
    inteiro, _, fracao = texto.partition(",")
    total = round((int(inteiro) * 100 + int(fracao.ljust(2, "0")[:2])) * fator)
    return f"{total // 100},{total % 100:02d}"


def outro_dia(data, passo):
    dia = int(data[:2]) + passo
    if dia < 1 or dia > 28:
        dia = int(data[:2]) - passo
    return f"{dia:02d}" + data[2:]


def editar_campo(linhas, i, campo, valor):
    campos = linhas[i].split("|")
    campos[campo] = valor(campos[campo]) if callable(valor) else valor
    linhas[i] = "|".join(campos)


def plantar_valores(pasta, linhas, proprios, numeros):
    """Os defeitos de valores, na EFD já lida (mesmo número de linhas) e nos XML; devolve os
    achados esperados."""
    xml = pasta / "xml"
    alvo = {nome: numeros[k] for nome, k in
            [("icms", 15), ("c190", 25), ("cfop", 35), ("participante", 45), ("sem-0150", 55), ("data", 65)]}
    inicio = {nome: proprios[n][0] for nome, n in alvo.items()}
    chave = {nome: proprios[n][2] for nome, n in alvo.items()}
    editar_campo(linhas, inicio["icms"], 22, lambda v: somar_centavos(v, 1000))
    i = inicio["c190"] + 1
    while linhas[i].split("|")[1] == "C190":
        for campo in (5, 6, 7):
            editar_campo(linhas, i, campo, lambda v: vezes(v, 1.011))
        i += 1
    arquivo = xml / f"{chave['cfop']}-procNFe.xml"
    texto = arquivo.read_text(encoding="utf-8")
    texto = re.sub(r"<CFOP>([56])", lambda m: "<CFOP>" + ("6" if m.group(1) == "5" else "5"), texto)
    arquivo.write_text(texto, encoding="utf-8")

    participantes = {l.split("|")[2]: l.split("|")[5] for l in linhas if l.split("|")[1] == "0150"}
    atual = linhas[inicio["participante"]].split("|")[4]
    outro = next(c for c, cnpj in participantes.items() if cnpj and cnpj != participantes.get(atual))
    editar_campo(linhas, inicio["participante"], 4, outro)
    editar_campo(linhas, inicio["sem-0150"], 4, "X99999")
    editar_campo(linhas, inicio["data"], 10, lambda v: outro_dia(v, 1))
    return [("B-ICMS-001", chave["icms"]), ("B-C190-002", chave["c190"]), ("B-C190-002", chave["cfop"]),
            ("B-PART-001", chave["participante"]), ("B-PART-001", chave["sem-0150"]),
            ("B-DATA-001", chave["data"])] + plantar_recebidas(pasta, linhas, participantes)


def plantar_recebidas(pasta, linhas, participantes):
    """Os defeitos das regras de nota recebida, nos C100 de terceiros que têm o XML na pasta."""
    recebidas = [i for i, l in enumerate(linhas) if l.split("|")[1] == "C100" and l.split("|")[3] == "1"
                 and (pasta / "xml" / f"{l.split('|')[9]}-procNFe.xml").is_file()]
    # A entrada antes da emissão precisa de um DT_DOC depois do dia 1.
    data = next((i for i in recebidas if int(linhas[i].split("|")[10][:2]) > 1), None)
    outras = [i for i in recebidas if i != data]
    if data is None or len(outras) < 2:
        falhar(f"poucas NF-e recebidas com XML ({len(recebidas)})")
    icms, participante = outras[0], outras[1]
    editar_campo(linhas, icms, 22, lambda v: somar_centavos(v, 1000))
    editar_campo(linhas, data, 11, lambda v: outro_dia(linhas[data].split("|")[10], -1))
    atual = participantes[linhas[participante].split("|")[4]]
    outro = next(c for c, cnpj in participantes.items() if cnpj and cnpj != atual)
    editar_campo(linhas, participante, 4, outro)
    chave = lambda i: linhas[i].split("|")[9]
    return [("B-ICMS-001", chave(icms)), ("B-DATA-001", chave(data)), ("B-PART-001", chave(participante))]


def cancelamento(chave, cnpj):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<procEventoNFe xmlns="http://www.portalfiscal.inf.br/nfe" '
            f'versao="1.00"><evento versao="1.00"><infEvento Id="ID110111{chave}01"><cOrgao>35</cOrgao>'
            f'<tpAmb>1</tpAmb><CNPJ>{cnpj}</CNPJ><chNFe>{chave}</chNFe><dhEvento>2026-09-20T09:00:00-03:00</dhEvento>'
            f'<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">'
            f'<descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>Venda desfeita antes da '
            f'saida da mercadoria</xJust></detEvento></infEvento></evento><retEvento versao="1.00"><infEvento>'
            f'<tpAmb>1</tpAmb><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e'
            f'</xMotivo><chNFe>{chave}</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>'
            f'<nProt>135260000000002</nProt></infEvento></retEvento></procEventoNFe>\n')


def inutilizacao(cnpj, numero):
    faixa = (f'<cUF>35</cUF><ano>26</ano><CNPJ>{cnpj}</CNPJ><mod>55</mod><serie>1</serie>'
             f'<nNFIni>{numero}</nNFIni><nNFFin>{numero}</nNFFin>')
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<procInutNFe xmlns="http://www.portalfiscal.inf.br/nfe" '
            f'versao="4.00"><inutNFe versao="4.00"><infInut Id="ID35{cnpj}55001{numero:09d}{numero:09d}">'
            f'<tpAmb>1</tpAmb><xServ>INUTILIZAR</xServ>{faixa}<xJust>Numero pulado por falha no emissor</xJust>'
            f'</infInut></inutNFe><retInutNFe versao="4.00"><infInut><tpAmb>1</tpAmb><cStat>102</cStat>'
            f'<xMotivo>Inutilizacao de numero homologado</xMotivo>{faixa}<nProt>135260000000003</nProt>'
            f'</infInut></retInutNFe></procInutNFe>\n')


def plantar(pasta):
    """Planta os defeitos; devolve os achados esperados, como (regra, chave)."""
    efd = pasta / "efd.txt"
    xml = pasta / "xml"
    linhas = ler_efd(efd)
    cnpj = linhas[0].split("|")[7]
    proprios = lancamentos(linhas)
    numeros = sorted(proprios)
    if len(numeros) < 100:
        falhar(f"poucas NF-e próprias da série 1 ({len(numeros)})")
    # Longe das pontas e longe umas das outras.
    alvo = {nome: numeros[k] for nome, k in
            [("cancelada", 10), ("cancelada-na-efd", 20), ("denegada", 30), ("duas-vezes", 40),
             ("lacuna", 50), ("inutilizada", 60)]}
    chave = {nome: proprios[n][2] for nome, n in alvo.items()}
    arquivo = {nome: xml / f"{c}-procNFe.xml" for nome, c in chave.items()}
    for a in arquivo.values():
        if not a.is_file():
            falhar(f"{a} não existe")

    (xml / f"{chave['cancelada']}-procEventoNFe.xml").write_text(cancelamento(chave["cancelada"], cnpj), encoding="utf-8")

    texto = arquivo["denegada"].read_text(encoding="utf-8")
    texto = texto.replace("<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>",
                          "<cStat>110</cStat><xMotivo>Uso Denegado</xMotivo>")
    arquivo["denegada"].write_text(texto, encoding="utf-8")

    arquivo["lacuna"].unlink()
    arquivo["inutilizada"].unlink()
    with zipfile.ZipFile(xml / "inutilizacoes.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"inut-{alvo['inutilizada']}.xml", inutilizacao(cnpj, alvo["inutilizada"]))

    valores = plantar_valores(pasta, linhas, proprios, numeros)

    # Na EFD, de trás para a frente, para os índices valerem.
    edicoes = sorted(((proprios[alvo[n]], n) for n in ("cancelada-na-efd", "duas-vezes", "lacuna", "inutilizada")),
                     reverse=True)
    for (inicio, tamanho, _), nome in edicoes:
        bloco = linhas[inicio:inicio + tamanho]
        if nome == "cancelada-na-efd":
            campos = bloco[0].split("|")
            campos[4] = ""
            campos[6] = "02"
            campos[10:-1] = [""] * (len(campos) - 11)
            linhas[inicio:inicio + tamanho] = ["|".join(campos)]
        elif nome == "duas-vezes":
            linhas[inicio + tamanho:inicio + tamanho] = bloco
        else:
            del linhas[inicio:inicio + tamanho]
    gravar_efd(efd, linhas)

    # A lacuna aponta a nota anterior a ela, a última antes do número que falta.
    return sorted([("B-SIT-001", chave["cancelada"]), ("B-SIT-002", chave["cancelada-na-efd"]),
                   ("B-SIT-003", chave["denegada"]), ("B-DUP-001", chave["duas-vezes"]),
                   ("B-SEQ-001", proprios[alvo["lacuna"] - 1][2])] + valores), alvo


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programa", required=True)
    p.add_argument("--gerador", required=True)
    p.add_argument("--trabalho", required=True)
    p.add_argument("--nfe", type=int, default=400)
    a = p.parse_args()
    pasta = Path(a.trabalho) / "mes"
    gerar(a.gerador, pasta, a.nfe)

    status, saida, erros = conciliar(a.programa, pasta)
    if status != 0 or achados(saida) or erros:
        falhar(f"o mês gerado já tem achados (status {status}):\n{saida}{erros}")

    esperados, alvo = plantar(pasta)
    status, saida, erros = conciliar(a.programa, pasta)
    obtidos = sorted((regra, chave) for regra, chave, _ in achados(saida))
    if obtidos != esperados:
        falhar(f"achados diferentes dos plantados\n  esperados: {esperados}\n  obtidos:   {obtidos}\n{saida}")
    if status != 1 or erros:
        falhar(f"status {status} (esperado 1), erros: {erros!r}")
    # As de nota recebida (o emitente da chave não é a empresa) com o texto do lado de terceiros.
    empresa = ler_efd(pasta / "efd.txt")[0].split("|")[7]
    textos = {"B-ICMS-001": "da NF-e recebida", "B-DATA-001": "anterior a DT_DOC",
              "B-PART-001": "emitente da NF-e (recebida)"}
    recebidas = [(regra, m) for regra, chave, m in achados(saida) if chave[6:20] != empresa]
    if sorted(r for r, _ in recebidas) != sorted(textos) or any(textos[r] not in m for r, m in recebidas):
        falhar(f"achados das NF-e recebidas: {recebidas}")
    # A inutilizada dentro do .zip não é lacuna: só o número que sumiu sem ela.
    seq = [m for regra, _, m in achados(saida) if regra == "B-SEQ-001"][0]
    if not (seq.startswith("série 1: 1 número entre ") and
            seq.endswith(f" sem NF-e na pasta, sem C100 e sem inutilização concedida: {alvo['lacuna']}")):
        falhar(f"B-SEQ-001: {seq!r}, esperada só a lacuna {alvo['lacuna']}")
    print(saida, end="")


if __name__ == "__main__":
    main()
