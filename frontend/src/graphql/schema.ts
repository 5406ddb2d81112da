// A schema read from an introspection answer, an introspection file or SDL:
// the types whose fields can be suggested, and a full client schema when the
// source carried type kinds.
import {
  type GraphQLField,
  GraphQLObjectType,
  GraphQLSchema,
  GraphQLString,
  type IntrospectionQuery,
  buildClientSchema,
  buildSchema,
  getIntrospectionQuery,
  getNamedType,
  isInterfaceType,
  isObjectType,
  validateSchema,
} from "graphql";

// The standard introspection query under the name the schema send uses.
export const SCHEMA_QUERY = getIntrospectionQuery({
  descriptions: true,
  specifiedByUrl: false,
  directiveIsRepeatable: false,
  schemaDescription: false,
  inputValueDeprecation: false,
  oneOf: false,
}).replace("query IntrospectionQuery", "query VantrelSchema");

export interface SchemaArgument {
  name: string;
}

export interface SchemaField {
  name: string;
  description?: string;
  type: Record<string, unknown>;
  args: SchemaArgument[];
}

export interface SchemaType {
  name: string;
  fields: SchemaField[];
}

export interface GraphSchema {
  // The query root type first.
  types: SchemaType[];
  client: GraphQLSchema | null;
}

export type SchemaRead = { schema: GraphSchema } | { error: string };

export const SCHEMA_FILE_LIMIT = 8 * 1024 * 1024;
export const SCHEMA_FILE_TYPES = ".graphql,.graphqls,.gql,.json";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isField = (field: unknown): field is SchemaField =>
  isObject(field) &&
  typeof field.name === "string" &&
  isObject(field.type) &&
  Array.isArray(field.args) &&
  field.args.every((arg) => isObject(arg) && typeof arg.name === "string") &&
  (field.description === undefined || field.description === null || typeof field.description === "string");

const isSchemaType = (type: unknown): type is SchemaType =>
  isObject(type) &&
  typeof type.name === "string" &&
  !type.name.startsWith("__") &&
  Array.isArray(type.fields) &&
  type.fields.every(isField);

const failure = (error: unknown): SchemaRead => ({ error: error instanceof Error ? error.message : String(error) });

// The types that have fields, the query root first and the rest in order.
function ordered(types: SchemaType[], root: unknown): SchemaType[] {
  const first = types.findIndex((type) => type.name === root);
  return first > 0 ? [types[first], ...types.slice(0, first), ...types.slice(first + 1)] : types;
}

const fieldOf = (field: GraphQLField<unknown, unknown>): SchemaField => ({
  name: field.name,
  description: field.description ?? undefined,
  type: { name: getNamedType(field.type).name },
  args: field.args.map((arg) => ({ name: arg.name })),
});

// SDL gives the types its introspection would, read from the built schema
// itself: introspecting thousands of types first would take seconds. The
// built schema is validated as a whole, which makes the separate check of
// each definition redundant and halves the time. A schema without a query
// root (only scalars, say) is still read.
function readSDL(text: string): SchemaRead {
  let schema: GraphQLSchema;
  try {
    schema = buildSchema(text, { assumeValidSDL: true, noLocation: true });
    const standIn = new GraphQLObjectType({ name: "VantrelStandInRoot", fields: { id: { type: GraphQLString } } });
    const whole = schema.getQueryType() ? schema : new GraphQLSchema({ ...schema.toConfig(), query: standIn });
    const [error] = validateSchema(whole);
    if (error) return { error: error.message };
  } catch (error) {
    return failure(error);
  }
  const types = Object.values(schema.getTypeMap())
    .filter((type) => (isObjectType(type) || isInterfaceType(type)) && !type.name.startsWith("__"))
    .map((type) => ({ name: type.name, fields: Object.values((type as GraphQLObjectType).getFields()).map(fieldOf) }));
  if (types.length === 0) return { error: "No schema fields available" };
  return { schema: { types: ordered(types, schema.getQueryType()?.name), client: schema } };
}

export function readSchema(text: string, fromFile: boolean): SchemaRead {
  if (fromFile && !text.trim().startsWith("{")) return readSDL(text);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: fromFile ? "The schema file is not valid JSON." : "Expected a JSON schema response." };
  }
  const outer = isObject(value) && isObject(value.data) ? value.data : value;
  const part = isObject(outer) ? outer.__schema : undefined;
  if (!isObject(part) || !Array.isArray(part.types)) {
    return { error: "No schema returned. This endpoint may disable introspection." };
  }
  const kept = part.types.filter(isSchemaType);
  if (kept.length === 0) return { error: "No schema fields available" };
  let client: GraphQLSchema | null = null;
  if (part.types.some((type) => isObject(type) && "kind" in type)) {
    try {
      client = buildClientSchema({ __schema: part } as unknown as IntrospectionQuery);
    } catch (error) {
      return failure(error);
    }
  }
  return { schema: { types: ordered(kept, isObject(part.queryType) ? part.queryType.name : undefined), client } };
}

// The named type under list and non-null wrappers.
export function namedType(type: Record<string, unknown>): string {
  let at: unknown = type;
  for (let depth = 0; isObject(at) && depth < 32; depth++) {
    if (typeof at.name === "string") return at.name;
    at = at.ofType;
  }
  return "";
}
