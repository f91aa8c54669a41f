// Word documents become sanitised HTML; the converter and the sanitiser load only when needed.
import { bytesDeBase64 } from "../../../platform/base64";

/** What is left after sanitising: inline images only, internal anchors marked, other links outward. */
export function ajustarHtmlDocx(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  doc.querySelectorAll("img").forEach((img) => {
    if (!/^data:/i.test(img.getAttribute("src") ?? "")) img.remove();
  });
  doc.querySelectorAll("a").forEach((a) => {
    const href = a.getAttribute("href");
    if (href === null) return;
    if (href.startsWith("#")) {
      a.removeAttribute("href");
      a.setAttribute("data-ancla", "user-content-" + href.slice(1));
      a.setAttribute("role", "link");
    } else {
      a.setAttribute("target", "_blank");
      a.setAttribute("rel", "noopener noreferrer");
    }
  });
  return doc.body.innerHTML;
}

export async function convertirDocx(base64: string): Promise<string> {
  const [mammoth, purificador] = await Promise.all([import("mammoth"), import("dompurify")]);
  const bytes = bytesDeBase64(base64);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const convertir = (mammoth.default ?? mammoth).convertToHtml;
  // The browser build reads `arrayBuffer`, the Node one (tests) `buffer`.
  const { value } = await convertir({ arrayBuffer: buffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer });
  const DOMPurify = purificador.default;
  const limpio = DOMPurify.sanitize(value, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ["style", "form", "input", "button", "iframe"],
    SANITIZE_NAMED_PROPS: true,
  }) as string;
  return ajustarHtmlDocx(limpio);
}
