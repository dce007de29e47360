/*
 * Lays a notebook out on A4 sheets and returns it as a tagged PDF held in a string. gerar feeds
 * the title, details and pages to a Compositor, which shapes text with Pango, draws it with cairo,
 * breaks sheets and numbers them; heading positions gathered on the way become the outline.
 * terminar then closes the cairo surface, so outline entries must be added before it, and qpdf
 * rewrites the bytes to complete the catalog. The font configuration is loaded once per GeradorPdf
 * and shared by its renders, while drawing state belongs to one Compositor.
 */
#include "documentos/pdf_caderno.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <vector>

namespace lumaris::documentos {

namespace {

// A4 in points, with 2 cm margins and a footer line below the text.
constexpr double kLargura = 595.276;
constexpr double kAltura = 841.89;
constexpr double kMargem = 56.7;
constexpr double kFundoTexto = kAltura - kMargem - 18;
constexpr double kRecuoLista = 16;

constexpr const char* kFamilias = "DejaVu Sans, Symbola";

// The system's fonts without the colour ones: a colour emoji font turns each emoji into a bitmap
// with no text behind it, while an outline font (Symbola) keeps it readable and searchable.
constexpr const char* kConfigFontes = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><pattern><patelt name="color"><bool>true</bool></patelt></pattern></rejectfont></selectfont>
</fontconfig>)";

struct Estilo {
  double tamanho;
  bool negrito;
  double espaco_antes;
  double espaco_depois;
};

constexpr Estilo kTitulo{20, true, 0, 6};
constexpr Estilo kCabecalho{14, true, 14, 4};
constexpr Estilo kDetalhe{9.5, false, 0, 6};
constexpr Estilo kCorpo{11, false, 0, 5};

struct LiberaCairo {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct LiberaGObject {
  void operator()(void* objeto) const { g_object_unref(objeto); }
};
struct LiberaConfig {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct LiberaFonte {
  void operator()(PangoFontDescription* fonte) const { pango_font_description_free(fonte); }
};

// Cairo calls this with successive pieces of the PDF; destino is the address of the Compositor's
// saida_, which therefore must not move while the surface lives.
cairo_status_t escrever_em_texto(void* destino, const unsigned char* dados, unsigned int tamanho) {
  static_cast<std::string*>(destino)->append(reinterpret_cast<const char*>(dados), tamanho);
  return CAIRO_STATUS_SUCCESS;
}

// Control characters other than line breaks and tabs would reach the PDF as boxes.
std::string texto_limpo(const std::string& texto) {
  // Works byte by byte: the bytes of a multi-byte UTF-8 character are 0x80 or above and pass
  // untouched. The cast matters where char is signed, since the first byte of "á", 0xc3, would
  // otherwise be negative and turn into a space.
  std::string limpo = texto;
  for (auto& c : limpo)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) c = ' ';
  return limpo;
}

// Marks of a list item at the start of a content line: "- ", "* ", "• ".
bool item_de_lista(const std::string& linha, std::string& resto) {
  // The space is part of the mark, so "-5 graus" stays a paragraph; so does an indented "  - x",
  // since only position 0 is tried. resto is written only on a match.
  for (const char* marca : {"- ", "* ", "\u2022 "}) {
    std::string m = marca;
    if (linha.rfind(m, 0) == 0) {
      resto = linha.substr(m.size());
      return true;
    }
  }
  return false;
}

// Holds one render: y_ is where the next line starts on sheet pagina_, and drawing moves it down.
// Tags must close in the reverse order of their opening, and one may stay open across a sheet
// break.
class Compositor {
 public:
  explicit Compositor(FcConfig* config) {
    superficie_.reset(cairo_pdf_surface_create_for_stream(escrever_em_texto, &saida_, kLargura, kAltura));
    cr_.reset(cairo_create(superficie_.get()));
    if (cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS) throw ErroPdf("cannot create the PDF surface");
    // Each render has its own font map: Pango's are not to be shared between threads.
    mapa_fontes_.reset(pango_cairo_font_map_new());
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(mapa_fontes_.get()), config);
    contexto_.reset(pango_font_map_create_context(mapa_fontes_.get()));
    pango_cairo_update_context(cr_.get(), contexto_.get());
    cairo_pdf_surface_set_metadata(superficie_.get(), CAIRO_PDF_METADATA_CREATOR, "Lumaris");
  }

  void titulo_documento(const std::string& titulo) {
    cairo_pdf_surface_set_metadata(superficie_.get(), CAIRO_PDF_METADATA_TITLE, titulo.c_str());
  }

  void abrir(const char* tag) { cairo_tag_begin(cr_.get(), tag, ""); }
  void fechar(const char* tag) { cairo_tag_end(cr_.get(), tag); }

  // A block of text in its own structure element; returns the page and height where it began.
  void bloco(const char* tag, const std::string& texto, const Estilo& estilo, double recuo = 0) {
    auto layout = preparar(texto, estilo, kLargura - 2 * kMargem - recuo);
    y_ += estilo.espaco_antes;
    abrir(tag);
    desenhar(layout.get(), kMargem + recuo);
    fechar(tag);
    y_ += estilo.espaco_depois;
  }

  // A list item: its mark as the label, the text beside it with a hanging indent.
  void item(const std::string& texto) {
    auto marca = preparar("\u2022", kCorpo, kRecuoLista);
    auto corpo = preparar(texto, kCorpo, kLargura - 2 * kMargem - kRecuoLista);
    abrir("LI");
    // Breaks the sheet now if the first line will not fit, so that the mark and the text beside it
    // start on the same sheet; topo has to be read after this.
    garantir(altura_primeira_linha(corpo.get()));
    const double topo = y_;
    abrir("Lbl");
    desenhar(marca.get(), kMargem);
    fechar("Lbl");
    // Drawing the mark moved y_ down a line; the text goes back to the same height.
    y_ = topo;
    abrir("LBody");
    desenhar(corpo.get(), kMargem + kRecuoLista);
    fechar("LBody");
    fechar("LI");
    y_ += kCorpo.espaco_depois / 2;
  }

  // A heading with a destination for the outline; kept together with what follows it.
  void cabecalho(const std::string& texto, std::vector<std::pair<std::string, std::string>>& destinos) {
    auto layout = preparar(texto, kCabecalho, kLargura - 2 * kMargem);
    int altura = 0;
    pango_layout_get_pixel_size(layout.get(), nullptr, &altura);
    if (y_ > kMargem) y_ += kCabecalho.espaco_antes;
    // Asks for 42.9 points beyond the heading (3 * 11 * 1.3), so that it is not left alone at the
    // foot of a sheet.
    garantir(altura + 3 * kCorpo.tamanho * 1.3);
    // Recorded after garantir, which may have changed both sheet and height: a heading at the top
    // of sheet 2 gives "page=2 pos=[56 56]", with 56.7 cut to whole points.
    destinos.emplace_back(texto, "page=" + std::to_string(pagina_) + " pos=[" +
                                     std::to_string(static_cast<int>(kMargem)) + " " +
                                     std::to_string(static_cast<int>(y_)) + "]");
    abrir("H2");
    desenhar(layout.get(), kMargem);
    fechar("H2");
    y_ += kCabecalho.espaco_depois;
  }

  void espaco(double pontos) { y_ += pontos; }

  // Can run only once. The last sheet gets its footer here, since garantir draws one only when it
  // breaks. Finishing the surface writes the rest of the PDF into saida_, so the status is read,
  // and the string moved out, after it.
  std::string terminar() {
    rodape();
    cairo_destroy(cr_.release());
    cairo_surface_finish(superficie_.get());
    auto estado = cairo_surface_status(superficie_.get());
    if (estado != CAIRO_STATUS_SUCCESS) throw ErroPdf(cairo_status_to_string(estado));
    return std::move(saida_);
  }

  cairo_surface_t* superficie() const { return superficie_.get(); }

 private:
  // Shapes text into a layout of the given width without drawing it or moving y_. Pango takes
  // sizes and widths in units of 1/1024, hence PANGO_SCALE: 9.5 becomes 9728.
  std::unique_ptr<PangoLayout, LiberaGObject> preparar(const std::string& texto, const Estilo& estilo,
                                                       double largura) {
    std::unique_ptr<PangoLayout, LiberaGObject> layout(pango_layout_new(contexto_.get()));
    std::unique_ptr<PangoFontDescription, LiberaFonte> fonte(pango_font_description_from_string(kFamilias));
    pango_font_description_set_size(fonte.get(), static_cast<int>(estilo.tamanho * PANGO_SCALE));
    if (estilo.negrito) pango_font_description_set_weight(fonte.get(), PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout.get(), fonte.get());
    pango_layout_set_width(layout.get(), static_cast<int>(largura * PANGO_SCALE));
    // Long words (links, numbers) break inside when they are wider than the line.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // Plain text, never markup: whatever the student wrote is shown as written.
    auto limpo = texto_limpo(texto);
    pango_layout_set_text(layout.get(), limpo.c_str(), static_cast<int>(limpo.size()));
    return layout;
  }

  static double altura_primeira_linha(PangoLayout* layout) {
    PangoRectangle logico;
    pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logico);
    return logico.height;
  }

  // Line by line, so that a long text continues on the next sheet.
  void desenhar(PangoLayout* layout, double x) {
    std::unique_ptr<PangoLayoutIter, decltype(&pango_layout_iter_free)> it(pango_layout_get_iter(layout),
                                                                           pango_layout_iter_free);
    do {
      PangoRectangle logico;
      pango_layout_iter_get_line_extents(it.get(), nullptr, &logico);
      // Pango measures from the top of the layout, while y_ follows the sheet; taking topo away
      // leaves the baseline within its line. A line at 15 with its baseline at 27 is drawn with
      // the baseline 12 below y_, on whatever sheet it lands.
      const double topo = static_cast<double>(logico.y) / PANGO_SCALE;
      const double altura = static_cast<double>(logico.height) / PANGO_SCALE;
      const double base = static_cast<double>(pango_layout_iter_get_baseline(it.get())) / PANGO_SCALE - topo;
      garantir(altura);
      cairo_move_to(cr_.get(), x + static_cast<double>(logico.x) / PANGO_SCALE, y_ + base);
      pango_cairo_show_layout_line(cr_.get(), pango_layout_iter_get_line_readonly(it.get()));
      y_ += altura;
    } while (pango_layout_iter_next_line(it.get()));
  }

  // Starts a new sheet when altura does not fit: at y_ 760 a line of 13 would reach 773, past
  // 767.19. At the top of a sheet it never breaks, so an oversized line is drawn anyway instead of
  // leaving an empty sheet before it.
  void garantir(double altura) {
    if (y_ + altura <= kFundoTexto || y_ <= kMargem) return;
    // The footer comes first, while pagina_ is still the number of the sheet being closed and
    // cairo still draws on it.
    rodape();
    cairo_show_page(cr_.get());
    ++pagina_;
    y_ = kMargem;
  }

  // The page number is drawn as outlines, not text: it may fall inside an open paragraph, and a
  // screen reader would read it in the middle of the sentence.
  void rodape() {
    auto layout = preparar("Página " + std::to_string(pagina_), kDetalhe, kLargura - 2 * kMargem);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    cairo_new_path(cr_.get());
    cairo_move_to(cr_.get(), kMargem, kAltura - kMargem + 4);
    pango_cairo_layout_path(cr_.get(), layout.get());
    cairo_fill(cr_.get());
  }

  // Members are destroyed from last to first: saida_ must outlive the surface, whose destruction
  // may still write into it when a render fails halfway.
  std::string saida_;
  std::unique_ptr<cairo_surface_t, LiberaCairo> superficie_;
  std::unique_ptr<cairo_t, LiberaCairo> cr_;
  std::unique_ptr<PangoFontMap, LiberaGObject> mapa_fontes_;
  std::unique_ptr<PangoContext, LiberaGObject> contexto_;
  double y_ = kMargem;
  int pagina_ = 1;
};

// A pending task due 05/03/2026 reads "Tarefa · entrega 05/03/2026 · não concluída"; a note never
// shows whether it is done, even with concluida set.
std::string detalhes(const PaginaDocumento& pagina) {
  std::string texto = pagina.tarefa ? "Tarefa" : "Nota";
  if (!pagina.entrega.empty()) texto += " · entrega " + pagina.entrega;
  if (pagina.tarefa) texto += pagina.concluida ? " · concluída" : " · não concluída";
  return texto;
}

// Content lines become paragraphs; runs of lines marked as list items become one list.
void conteudo(Compositor& c, const std::string& texto) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  // With <=, a text ending in a line break yields a last empty line, and an empty text yields one;
  // fim + 1 then passes the end and stops the loop.
  while (inicio <= texto.size()) {
    auto fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    auto linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(std::move(linha));
    inicio = fim + 1;
  }
  bool em_lista = false;
  for (const auto& linha : linhas) {
    std::string resto;
    const bool eh_item = item_de_lista(linha, resto);
    // The list tag opens or closes only when the kind of line changes: lines "x", "- a", "- b",
    // "y" give a paragraph, one list of two, a paragraph. A blank line between items ends the
    // list, and the next item opens another.
    if (eh_item != em_lista) {
      if (eh_item)
        c.abrir("L");
      else
        c.fechar("L");
      em_lista = eh_item;
    }
    if (eh_item)
      c.item(resto);
    else if (linha.find_first_not_of(" \t") == std::string::npos)
      c.espaco(kCorpo.tamanho * 0.6);
    else
      c.bloco("P", linha, kCorpo);
  }
  // A text that ends on an item has no later line to close its list.
  if (em_lista) c.fechar("L");
}

// Cairo writes the structure tree, MarkInfo, the outline and the title; the language and the
// viewer's use of the title are added here.
std::string completar_catalogo(const std::string& pdf) {
  QPDF documento;
  documento.setSuppressWarnings(true);
  // documento reads from pdf's memory without copying it, so pdf must outlive it.
  documento.processMemoryFile("caderno.pdf", pdf.data(), pdf.size());
  auto raiz = documento.getRoot();
  raiz.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString("pt-BR"));
  auto preferencias = QPDFObjectHandle::newDictionary();
  preferencias.replaceKey("/DisplayDocTitle", QPDFObjectHandle::newBool(true));
  raiz.replaceKey("/ViewerPreferences", preferencias);
  if (!raiz.hasKey("/MarkInfo")) {
    auto marcas = QPDFObjectHandle::newDictionary();
    marcas.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
    raiz.replaceKey("/MarkInfo", marcas);
  }
  QPDFWriter escritor(documento);
  escritor.setOutputMemory();
  escritor.write();
  auto buffer = escritor.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

struct GeradorPdf::Fontes {
  std::unique_ptr<FcConfig, LiberaConfig> config;
};

GeradorPdf::GeradorPdf() : fontes_(std::make_unique<Fontes>()) {
  fontes_->config.reset(FcConfigCreate());
  // The steps run in this order and stop at the first failure; config already owns the object, so
  // the throw frees it.
  if (!fontes_->config ||
      !FcConfigParseAndLoadFromMemory(fontes_->config.get(), reinterpret_cast<const FcChar8*>(kConfigFontes),
                                      FcTrue) ||
      !FcConfigBuildFonts(fontes_->config.get()))
    throw ErroPdf("cannot load the font configuration");
}

GeradorPdf::~GeradorPdf() = default;

std::string GeradorPdf::gerar(const DocumentoCaderno& documento) const {
  Compositor c(fontes_->config.get());
  c.titulo_documento(documento.nome.empty() ? "Caderno" : documento.nome);
  std::vector<std::pair<std::string, std::string>> destinos;

  c.abrir("Document");
  c.bloco("H1", documento.nome.empty() ? "Caderno" : documento.nome, kTitulo);
  if (!documento.materia.empty()) c.bloco("P", "Matéria: " + documento.materia, kCorpo);
  if (!documento.professor.empty()) c.bloco("P", "Professor: " + documento.professor, kCorpo);
  if (documento.paginas.empty()) c.bloco("P", "Este caderno ainda não tem páginas.", kCorpo);
  for (const auto& pagina : documento.paginas) {
    c.abrir("Sect");
    c.cabecalho(pagina.titulo.empty() ? "(sem título)" : pagina.titulo, destinos);
    c.bloco("P", detalhes(pagina), kDetalhe);
    conteudo(c, pagina.conteudo);
    c.fechar("Sect");
  }
  c.fechar("Document");

  for (const auto& [titulo, destino] : destinos)
    cairo_pdf_surface_add_outline(c.superficie(), CAIRO_PDF_OUTLINE_ROOT, titulo.c_str(), destino.c_str(),
                                  static_cast<cairo_pdf_outline_flags_t>(0));
  // Failures from here on leave as ErroPdf: one thrown by terminar keeps its message, and other
  // standard exceptions, such as qpdf's, are wrapped with a prefix.
  try {
    return completar_catalogo(c.terminar());
  } catch (const ErroPdf&) {
    throw;
  } catch (const std::exception& erro) {
    throw ErroPdf(std::string("qpdf: ") + erro.what());
  }
}

}  // namespace lumaris::documentos
